/*
 * Opens a file for reading only once its status shows a regular file, then checks the opened
 * descriptor again, since the name can change in between. The object owns that descriptor: a move
 * passes it on and leaves -1 behind. Reads give their own offset, so they share no file position.
 */
#include "platform/content_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillo {

Result<std::optional<ContentFile>> ContentFile::open_at(FolderHandle folder, const NativeChar* name,
                                                        bool* examined) {
  using R = Result<std::optional<ContentFile>>;
  struct stat st;
  if (examined) *examined = false;
  if (::fstatat(folder, name, &st, 0) != 0) return R::from_errno(errno);
  if (examined) *examined = true;
  if (!S_ISREG(st.st_mode)) return std::optional<ContentFile>{};
  // Only the owner (or a privileged caller) may ask to keep the access time.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // O_NONBLOCK keeps this open from waiting for a writer if the name is a pipe by now.
  UniqueFd fd(::openat(folder, name, flags | O_NOATIME));
  if (!fd.valid() && errno == EPERM) fd.reset(::openat(folder, name, flags));
  if (!fd.valid()) return R::from_errno(errno);
  // The name may have been swapped for a pipe since the look.
  if (::fstat(fd.get(), &st) != 0) return R::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return std::optional<ContentFile>{};
  return std::optional<ContentFile>(
      ContentFile(fd.release(), static_cast<std::uint64_t>(st.st_size)));
}

ContentFile::ContentFile(ContentFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
}

ContentFile& ContentFile::operator=(ContentFile&& other) noexcept {
  if (this != &other) {
    // Takes over the descriptor held so far and closes it when the block ends.
    UniqueFd old(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

ContentFile::~ContentFile() { UniqueFd closed(fd_); }

Result<std::size_t> ContentFile::read_at(std::uint64_t offset, void* into, std::size_t n) const {
  std::size_t done = 0;
  auto* bytes = static_cast<char*>(into);
  while (done < n) {
    // A read may give less than asked: if 60 of 100 bytes come, the next asks for 40 at offset +
    // 60.
    const ssize_t r = ::pread(fd_, bytes + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Result<std::size_t>::from_errno(errno);
    }
    // At the end of the file the short count is returned as a success.
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

}  // namespace quillo
