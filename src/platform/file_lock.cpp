/*
 * Takes exclusive flock locks on a lock file that is created when missing, and keeps a short note
 * inside it. Both ways of locking go through one opening helper, which reports failure through
 * errno, and differ only in whether flock waits. The open descriptor then moves into the returned
 * FileLock, so the lock lasts as long as that object. Reading the note opens the file separately
 * and takes no lock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/fs_ops.h"

namespace quillo {
namespace {

bool read_only_place(int error_number) {
  return is_access_refused(std::error_code(error_number, std::generic_category()));
}

// Opens the lock file, made when missing; invalid with errno set on failure.
UniqueFd open_lock_file(const std::filesystem::path& lock_file) {
  constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | flags, 0600));
  if (!fd.valid() && read_only_place(errno)) {
    const int refused = errno;
    // flock works on a read-only descriptor too, so an existing file that may not be written can
    // still be locked.
    fd.reset(::open(lock_file.c_str(), O_RDONLY | flags));
    // Restoring the first error lets the callers see a refused place and hand out an empty lock,
    // instead of failing with ENOENT.
    if (!fd.valid() && errno == ENOENT) errno = refused;  // none there, and none can be made
  }
  if (!fd.valid()) return fd;
  struct stat st;
  const int error_number = ::fstat(fd.get(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (error_number != 0) {
    // Closing can change errno, so the error is kept aside and put back afterwards.
    fd.reset();
    errno = error_number;
    return fd;
  }
  // O_NONBLOCK only kept a FIFO planted at this name from holding the open.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
  UniqueFd fd = open_lock_file(lock_file);
  if (!fd.valid()) {
    if (read_only_place(errno)) return FileLock();
    return Result<FileLock>::from_errno(errno, ": " + lock_file.string());
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    // A signal can interrupt the wait; that is no failure, so the call starts again.
    if (errno == EINTR) continue;
    return Result<FileLock>::from_errno(errno, ": " + lock_file.string());
  }
  return FileLock(std::move(fd));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& lock_file) {
  using R = Result<std::optional<FileLock>>;
  UniqueFd fd = open_lock_file(lock_file);
  if (!fd.valid()) {
    if (read_only_place(errno)) return std::optional<FileLock>(FileLock());
    return R::from_errno(errno, ": " + lock_file.string());
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // No lock object at all means that somebody else holds it, unlike the empty lock returned
    // above for a read-only place.
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return R::from_errno(errno, ": " + lock_file.string());
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

void FileLock::write_note(const std::string& text) const {
  // Truncating first keeps the tail of a longer old note from surviving. On a descriptor opened
  // read-only this fails and nothing is written.
  if (!fd_.valid() || ::ftruncate(fd_.get(), 0) != 0) return;  // the note is only for messages
  (void)!::pwrite(fd_.get(), text.data(), text.size(), 0);
}

std::string read_lock_note(const std::filesystem::path& lock_file) {
  const UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return {};
  // At most 64 bytes are returned; a longer note is cut there.
  char buffer[64];
  const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace quillo
