#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/native.h"
#include "platform/result.h"

namespace quillo {

#ifdef _WIN32
// The lock file's handle (a HANDLE), closed when the object goes. Windows has no descriptor
// to hold: the lock lives on the handle.
class LockHandle {
 public:
  LockHandle() = default;
  explicit LockHandle(void* handle) : handle_(handle) {}
  ~LockHandle();
  LockHandle(LockHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  LockHandle& operator=(LockHandle&& other) noexcept;
  LockHandle(const LockHandle&) = delete;
  LockHandle& operator=(const LockHandle&) = delete;

  void* get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};
#else
using LockHandle = UniqueFd;
#endif

// An advisory lock on a lock file (flock on Linux, LockFileEx on Windows), held while the
// object lives. The system lets go of it when the process ends in any way, so a crash never
// leaves a lock behind.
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
  explicit FileLock(LockHandle fd) : fd_(std::move(fd)) {}
  // Closing the last descriptor (or the handle) lets go of the lock.
  LockHandle fd_;
};

// The note a holder wrote into the lock file; empty when none can be read.
std::string read_lock_note(const std::filesystem::path& lock_file);

}  // namespace quillo
