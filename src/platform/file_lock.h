#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/fs_ops.h"
#include "platform/result.h"

namespace quillo {

// An advisory lock (flock) on a lock file, held while the object lives. The kernel lets go
// of it when the process ends in any way, so a crash never leaves a lock behind.
class FileLock {
 public:
  FileLock() = default;

  // Waits until the lock is ours. A lock file that cannot be made or opened because its
  // folder is read-only gives an empty lock: where nothing can be written, nothing races.
  static Result<FileLock> acquire(const std::filesystem::path& lock_file);
  // Takes the lock only if nobody holds it: nullopt when another process does; an empty
  // lock in a read-only folder, as above.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& lock_file);

  bool held() const { return fd_.valid(); }
  // Replaces the lock file's content (the holder's process number, for messages).
  void write_note(const std::string& text) const;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // Closing the last descriptor lets go of the lock.
  UniqueFd fd_;
};

// The note a holder wrote into the lock file; empty when none can be read.
std::string read_lock_note(const std::filesystem::path& lock_file);

}  // namespace quillo
