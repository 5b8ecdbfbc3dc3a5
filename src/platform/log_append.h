#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/native.h"
#include "platform/result.h"

// The file steps of LogFile, one set for each platform, so the order of the steps (folder,
// identity, rotation, append) stays in one place.
namespace quillo::log_append {

// A log open for appending.
struct OpenLog {
#ifdef _WIN32
  LockHandle handle;  // a HANDLE, closed when the object goes
#else
  UniqueFd handle;
#endif
  FolderId id{};            // the file it is
  std::uintmax_t size = 0;  // when opened
  bool readable = false;    // its last byte can be read, to end a cut line
  bool made = false;        // made by this opening, and nothing written to it yet
  // Where the last write through it ended with a line break: a log still that long ends
  // whole, without a look at its last byte.
  std::optional<std::uintmax_t> ends_whole_at;
  bool valid() const { return handle.valid(); }
};

// The regular file at the log's name, by identity and size; nullopt when the name holds none
// (a link there is never followed).
struct Entry {
  FolderId id;
  std::uintmax_t size = 0;
};
std::optional<Entry> regular_entry(const std::filesystem::path& log);

Status make_folder(const std::filesystem::path& folder);
// Renames the log over an older one.
Status rotate(const std::filesystem::path& log, const std::filesystem::path& older);
// Opens the log, made when missing; a link, folder, FIFO or device at the name is refused
// without blocking.
Result<OpenLog> open(const std::filesystem::path& log);
// Appends the lines at the end in one piece, the log being `size` long when last looked at. A
// last line without its break (a crash mid-line, a hand edit) is ended first, in the same
// write. A write that stops half way is cut back off, and a log that the opening made goes
// again (the handle closed), so the log never ends in half a record.
Status append(const std::filesystem::path& log, OpenLog& open, std::string_view lines,
              std::uintmax_t size);

}  // namespace quillo::log_append
