#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fs_ops.h"

namespace quillo {
namespace {

bool read_only_place(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

// Opens the lock file, made when missing; -1 with errno set on failure.
int open_lock_file(const std::filesystem::path& lock_file) {
  constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | flags, 0600);
  if (fd < 0 && read_only_place(errno)) {
    const int refused = errno;
    fd = ::open(lock_file.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == ENOENT) errno = refused;  // none there, and none can be made
  }
  if (fd < 0) return -1;
  struct stat st;
  const int error_number = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (error_number != 0) {
    ::close(fd);
    errno = error_number;
    return -1;
  }
  // O_NONBLOCK only kept a FIFO planted at this name from holding the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets go of the lock
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
  const int fd = open_lock_file(lock_file);
  if (fd < 0) {
    if (read_only_place(errno)) return FileLock();
    return Result<FileLock>::failure(errno_text(errno) + ": " + lock_file.string());
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error_number = errno;
    ::close(fd);
    return Result<FileLock>::failure(errno_text(error_number) + ": " + lock_file.string());
  }
  return FileLock(fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& lock_file) {
  using R = Result<std::optional<FileLock>>;
  const int fd = open_lock_file(lock_file);
  if (fd < 0) {
    if (read_only_place(errno)) return std::optional<FileLock>(FileLock());
    return R::failure(errno_text(errno) + ": " + lock_file.string());
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error_number = errno;
    ::close(fd);
    if (error_number == EWOULDBLOCK) return std::optional<FileLock>();
    return R::failure(errno_text(error_number) + ": " + lock_file.string());
  }
  return std::optional<FileLock>(FileLock(fd));
}

void FileLock::write_note(const std::string& text) const {
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return;  // the note is only for messages
  (void)!::pwrite(fd_, text.data(), text.size(), 0);
}

std::string read_lock_note(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[64];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace quillo
