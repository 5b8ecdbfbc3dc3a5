#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace quillo {

// An advisory lock (flock) on a lock file, held while the object lives. The kernel lets go
// of it when the process ends in any way, so a crash never leaves a lock behind.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits until the lock is ours. A lock file that cannot be made or opened because its
  // folder is read-only gives an empty lock: where nothing can be written, nothing races.
  static Result<FileLock> acquire(const std::filesystem::path& lock_file);
  // Takes the lock only if nobody holds it: nullopt when another process does; an empty
  // lock in a read-only folder, as above.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& lock_file);

  bool held() const { return fd_ >= 0; }
  // Replaces the lock file's content (the holder's process number, for messages).
  void write_note(const std::string& text) const;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The note a holder wrote into the lock file; empty when none can be read.
std::string read_lock_note(const std::filesystem::path& lock_file);

}  // namespace quillo
