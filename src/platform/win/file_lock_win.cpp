/*
 * Holds a lock between processes by locking one byte of a lock file, which also carries a short
 * text note. Both ways of acquiring open the file through open_lock_file and then lock it; acquire
 * waits for another holder, try_acquire does not. The open handle is the lock: it passes into a
 * LockHandle inside the FileLock, and closing it lets the lock go. Where permission to open the
 * file is denied, the caller still gets a FileLock, but an empty one that holds nothing.
 */
#include "platform/file_lock.h"

#include "platform/win/win_files.h"

namespace quillo {
namespace {

// The locked byte lies far past any note, so a held lock never blocks reading the note.
constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string shown(const std::filesystem::path& path) { return ": " + narrow(path.native()); }

// Opens the lock file, made when missing; `refused` is set when the place does not let us
// make or write it (then nothing can race there).
Result<UniqueHandle> open_lock_file(const std::filesystem::path& lock_file, bool& refused) {
  refused = false;
  Result<UniqueHandle> opened =
      win_files::open_regular(lock_file, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, SHARE_ALL);
  if (opened.is(std::errc::permission_denied)) {
    // Locking needs only read access, so a file that cannot be written can still be locked. If
    // this second opening fails too, even because the file is missing, refused stays true and the
    // callers hand out an empty FileLock.
    refused = true;
    opened = win_files::open_regular(lock_file, GENERIC_READ, OPEN_EXISTING, SHARE_ALL);
  }
  return opened;
}

// A lock on the open file: true when taken, false when another holds it and `wait` is false.
Result<bool> lock(HANDLE file, bool wait) {
  OVERLAPPED at{};
  // The range is the single byte at 0x40000000 << 32, that is 2^62; Windows lets a range past the
  // end of a file be locked.
  at.OffsetHigh = LOCK_OFFSET_HIGH;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(file, flags, 0, 1, 0, &at)) return true;
  const DWORD error = ::GetLastError();
  if (!wait && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)) return false;
  return Result<bool>::failure(win_failure(error));
}

Status with_path(const Status& failed, const std::filesystem::path& lock_file) {
  return Status::failure(failed.error() + shown(lock_file), failed.code());
}

}  // namespace

// An empty LockHandle holds null, but UniqueHandle is given INVALID_HANDLE_VALUE for nothing to
// close.
LockHandle::~LockHandle() { UniqueHandle closed(handle_ ? handle_ : INVALID_HANDLE_VALUE); }

LockHandle& LockHandle::operator=(LockHandle&& other) noexcept {
  if (this != &other) {
    UniqueHandle closed(handle_ ? handle_ : INVALID_HANDLE_VALUE);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
  bool refused = false;
  Result<UniqueHandle> opened = open_lock_file(lock_file, refused);
  if (!opened) {
    if (refused || opened.is(std::errc::permission_denied)) return FileLock();
    return Result<FileLock>::failure(with_path(opened.status(), lock_file));
  }
  const Result<bool> taken = lock(opened.value().get(), true);
  if (!taken) return Result<FileLock>::failure(with_path(taken.status(), lock_file));
  return FileLock(LockHandle(opened.value().release()));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& lock_file) {
  using R = Result<std::optional<FileLock>>;
  bool refused = false;
  Result<UniqueHandle> opened = open_lock_file(lock_file, refused);
  if (!opened) {
    if (refused || opened.is(std::errc::permission_denied)) {
      return std::optional<FileLock>(FileLock());
    }
    return R::failure(with_path(opened.status(), lock_file));
  }
  const Result<bool> taken = lock(opened.value().get(), false);
  if (!taken) return R::failure(with_path(taken.status(), lock_file));
  // Held by another is a success without a value, distinct from a failure and from the empty
  // FileLock above.
  if (!taken.value()) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(LockHandle(opened.value().release())));
}

void FileLock::write_note(const std::string& text) const {
  if (!fd_.valid()) return;  // the note is only for messages
  const HANDLE file = fd_.get();
  // The zeroed end cuts the file to nothing first; otherwise "12" written over "3456" would leave
  // "1256".
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) return;
  OVERLAPPED at{};
  DWORD written = 0;
  (void)::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, &at);
}

std::string read_lock_note(const std::filesystem::path& lock_file) {
  const Result<UniqueHandle> opened =
      win_files::open_regular(lock_file, GENERIC_READ, OPEN_EXISTING, SHARE_ALL);
  if (!opened) return {};
  char buffer[64];
  // A note longer than the buffer is cut to its first 64 bytes.
  const long long n = win_files::read_at(opened.value().get(), 0, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace quillo
