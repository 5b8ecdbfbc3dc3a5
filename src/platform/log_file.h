#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/log_append.h"
#include "platform/result.h"

namespace quillo {

// Past this size a log is renamed to {name}.1 (replacing an older one) and a new one begun.
inline constexpr std::uintmax_t LOG_FILE_LIMIT = 16u * 1024 * 1024;

// A log of whole lines in a folder, which any number of threads and processes append to.
// The log stays open between appends; before each, its name is looked at again, and the log
// opened anew when the name now holds another file (rotated by another process, moved or
// removed by hand). Lines that would take the log past `limit` first move it aside to
// {name}.1, under a lock shared with the other processes ({name}.lock) and with the size
// read again once the lock is held, so two processes never both move it. A log that is a
// link, a FIFO or a device is refused, without blocking; the folder is made when missing.
class LogFile {
 public:
  LogFile(std::filesystem::path folder, std::string name, std::uintmax_t limit = LOG_FILE_LIMIT);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends the lines, each ended by its line break, in one write. Appends to one log are
  // serialised within the process, whichever object makes them.
  Status append(std::string_view lines);

 private:
  Status rotate_if_still_due(std::uintmax_t adding);

  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::filesystem::path older_;
  std::filesystem::path lock_;
  std::uintmax_t limit_;
  std::mutex& mutex_;
  log_append::OpenLog open_;
};

}  // namespace quillo
