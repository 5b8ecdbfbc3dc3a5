/*
 * Wraps the POSIX file calls behind owning descriptors and error values, so that callers deal with
 * neither raw handles nor errno. Openings that must not be misled by a changing name check the
 * descriptor after opening it, since the name may lead elsewhere by then. Entry details come from
 * statx or the older stat calls and end up in one EntryInfo form, whose id lets files be compared
 * across both. Reading, copying and comparing handle short reads, short writes and files that
 * change size on the way.
 */
#include "platform/fs_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs_detail.h"

namespace quillo {

using fs_detail::READ_PART_BYTES;
using fs_detail::too_large_failure;

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  // Ownership is given up before closing, so the destructor cannot close the same number again,
  // even when close reports an error; another thread may already have been given that number.
  const int fd = release();
  return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

void DirCloser::operator()(DIR* dir) const { ::closedir(dir); }

UniqueDir open_listing(UniqueFd folder) {
  if (!folder.valid()) return nullptr;
  // On success the stream owns the descriptor, which is why it is released below. On failure it
  // still belongs to `folder`, and closing it could overwrite errno, so the value is saved around
  // the reset.
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) {
    const int err = errno;
    folder.reset();
    errno = err;
    return nullptr;
  }
  folder.release();
  return UniqueDir(dir);
}

int write_all(int fd, std::string_view data, std::size_t* written) {
  if (written) *written = 0;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A short write on a full disk may come without an error: try again, and a write of
    // nothing is a full disk.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    // A short write leaves the rest for the next round: if 4096 of 10000 bytes went out, the loop
    // goes on with the remaining 5904.
    data.remove_prefix(static_cast<std::size_t>(n));
    if (written) *written += static_cast<std::size_t>(n);
  }
  return 0;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st;
  // A link whose target is missing counts as not existing, because stat follows it.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status read_file_parts(const std::filesystem::path& path, std::uintmax_t max_bytes,
                       const FilePartTaker& take) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check below then
  // refuses it.
  const UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return Status::from_errno(errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return Status::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Status::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  // The size of the opened file itself, so nothing swapped in after the look is read.
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > max_bytes) return too_large_failure(size, max_bytes);
  // At least one byte, because a read into an empty buffer returns 0 and would pass for the end of
  // a file that reports size 0 yet has content. A 300-byte file gets a 300-byte buffer, a 3 MiB
  // file one of 1 MiB.
  std::vector<char> buffer(static_cast<std::size_t>(
      std::min<std::uintmax_t>(std::max<std::uintmax_t>(size, 1), READ_PART_BYTES)));
  std::uintmax_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::from_errno(errno);
    }
    // The end is what read reports, not the size seen at the start, so a file that shrank ends
    // early without an error. For an empty file `take` is never called.
    if (n == 0) return {};
    total += static_cast<std::uintmax_t>(n);
    // A file that grows while it is read is held to the same limit.
    if (total > max_bytes) return too_large_failure(total, max_bytes);
    if (const Status taken =
            take(std::string_view(buffer.data(), static_cast<std::size_t>(n)), size);
        !taken) {
      return taken;
    }
  }
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  using R = Result<UniqueFd>;
  const auto not_followed = [] {
    return R::failure(SYMLINK_NOT_FOLLOWED,
                      std::make_error_code(std::errc::too_many_symbolic_link_levels));
  };
  const auto not_regular = [] {
    return R::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  };
  // Looking first keeps a device from being opened at all; the checks on the descriptor
  // below hold whatever is put at the name in between.
  struct stat st;
  // A failing lstat is not an error here: with O_CREAT the file may be about to be made, and
  // otherwise the open below reports the reason.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return not_followed();
    if (!S_ISREG(st.st_mode)) return not_regular();
  }
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
  // With O_NOFOLLOW a link put at the name after the lstat makes open fail with ELOOP, so it gets
  // the same answer as a link seen earlier.
  if (!fd.valid()) return errno == ELOOP ? not_followed() : R::from_errno(errno);
  if (::fstat(fd.get(), &st) != 0) return R::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return not_regular();
  // O_NONBLOCK was needed for the open alone. The other status flags, such as O_APPEND, are read
  // first and kept.
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return R::from_errno(errno);
  }
  return fd;
}

Status copy_file_to_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The whole source is held in memory before the target is made, so a source that cannot be read
  // leaves no new file behind.
  Result<std::string> data = read_file_bytes(from);
  if (!data) return data.status();
  // O_EXCL fails on any existing name, even a dangling link, so the cleanup below is reached only
  // once this call has created the file.
  const UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return Status::from_errno(errno);
  int err = write_all(out.get(), data.value());
  // A failed fsync counts as a failed copy, since the data may not have reached the disk.
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (err != 0) {
    ::unlink(to.c_str());
    return Status::from_errno(err);
  }
  return {};
}

FolderOpening open_folder_without_links(const std::filesystem::path& folder, bool make_missing) {
  FolderOpening opening;
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (!folder.is_absolute()) {
    opening.error = EINVAL;
    opening.at = folder;
    return opening;
  }
  UniqueFd current(::open("/", flags));
  std::filesystem::path reached = "/";
  if (!current.valid()) {
    opening.error = errno;
    opening.at = reached;
    return opening;
  }
  // Each component is opened relative to the one before, with O_NOFOLLOW every time; a single open
  // of the full path would apply that flag to the last name only. For /a/./b the steps are /, a
  // and b. `reached` grows along, so an error can name the component concerned.
  for (const std::filesystem::path& part : folder.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    reached /= part;
    if (name == "..") {
      // A path that climbs cannot be checked component by component.
      opening.error = EINVAL;
      opening.at = reached;
      return opening;
    }
    int next = ::openat(current.get(), name.c_str(), flags);
    if (next < 0 && errno == ENOENT && make_missing) {
      // EEXIST means that someone else made the name since the openat above. The second openat
      // decides whether it is a folder, and still refuses a link.
      if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        opening.error = errno;
        opening.at = reached;
        return opening;
      }
      next = ::openat(current.get(), name.c_str(), flags);
    }
    if (next < 0) {
      opening.error = errno;
      opening.at = reached;
      return opening;
    }
    // The parent is closed only now, after the child was opened through it.
    current.reset(next);
  }
  opening.folder = std::move(current);
  return opening;
}

}  // namespace quillo

namespace quillo {
namespace {

double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

EntryInfo info_of(const struct stat& st) {
  EntryInfo info;
  info.kind = kind_of(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = seconds_of(st.st_mtim);
  // Kept as an integer because a double near 1.7e9 seconds has steps of about 240 ns, so two close
  // changes could look equal. A time of 1 s and 500000000 ns becomes 1500000000.
  info.modified_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.accessed = seconds_of(st.st_atim);
  info.changed = seconds_of(st.st_ctim);
  info.changed_ns =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return info;
}

double seconds_of(const struct statx_timestamp& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The same from statx, with the birth time where the file system keeps one.
EntryInfo info_of(const struct statx& sx) {
  EntryInfo info;
  info.kind = kind_of(sx.stx_mode);
  info.size = sx.stx_size;
  info.modified = seconds_of(sx.stx_mtime);
  info.modified_ns =
      static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
  info.accessed = seconds_of(sx.stx_atime);
  info.changed = seconds_of(sx.stx_ctime);
  info.changed_ns =
      static_cast<std::int64_t>(sx.stx_ctime.tv_sec) * 1'000'000'000 + sx.stx_ctime.tv_nsec;
  // The mask tells whether the file system supplied a birth time; without it `born` stays 0.
  if (sx.stx_mask & STATX_BTIME) info.born = seconds_of(sx.stx_btime);
  // makedev joins the two halves into the form st_dev has, so ids from statx and from stat compare
  // equal for the same file.
  info.id = {static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
             static_cast<std::uint64_t>(sx.stx_ino)};
  return info;
}

}  // namespace

Result<EntryInfo> entry_info_at(FolderHandle folder, const NativeChar* name, bool follow_link) {
  struct statx sx;
  const int flags = AT_STATX_SYNC_AS_STAT | (follow_link ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) return info_of(sx);
  // A kernel or sandbox without statx answers the older call.
  if (errno != ENOSYS && errno != EPERM) return Result<EntryInfo>::from_errno(errno);
  struct stat st;
  // This call knows no birth time, so `born` stays 0 on this path.
  if (::fstatat(folder, name, &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return Result<EntryInfo>::from_errno(errno);
  }
  return info_of(st);
}

Result<EntryInfo> entry_info(const std::filesystem::path& path, bool follow_link) {
  if (path.empty()) return Result<EntryInfo>::from_errno(ENOENT);
  return entry_info_at(CURRENT_FOLDER, path.c_str(), follow_link);
}

Status remove_file_at(FolderHandle folder, const NativeChar* name) {
  // Without AT_REMOVEDIR, unlinkat refuses a folder.
  if (::unlinkat(folder, name, 0) != 0) return Status::from_errno(errno);
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  return remove_file_at(CURRENT_FOLDER, path.c_str());
}

bool file_in_use_at(FolderHandle folder, const NativeChar* name, const EntryInfo& seen) {
  const UniqueFd probe(
      ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!probe.valid()) return false;
  const int fd = probe.get();
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return false;
  // A different identity means that the name was given to another file since `seen` was taken.
  if (info_of(opened).id != seen.id) return true;
  // Record locks first: where flock is emulated with them (NFS), the probe's own flock would
  // look like another's lock.
  struct flock query {};
  // Asking for a write lock finds both read and write locks of others, as it conflicts with
  // either. The zeroed start and length cover the whole file, and the zeroed pid is required by
  // F_OFD_GETLK.
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &query) != 0) {
    // Where open file description locks are unknown, the classic query is tried with a freshly
    // filled struct. If that fails as well, the file counts as having no record lock.
    query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &query) != 0) query.l_type = F_UNLCK;
  }
  if (query.l_type != F_UNLCK) return true;
  // A lock won here is dropped when `probe` closes on return. Errors other than EWOULDBLOCK do not
  // count as use.
  return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

UniqueFolder hold_folder(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFolder share_folder(FolderHandle folder) {
  // The copy shares the open folder but has a number of its own, so either can be closed without
  // the other.
  return UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
}

Result<EntryInfo> held_folder_info(FolderHandle folder) {
  struct stat st;
  if (::fstat(folder, &st) != 0) return Result<EntryInfo>::from_errno(errno);
  return info_of(st);
}

// Goes from cheap to costly tests: identity, then type and size, then link text or bytes. Any
// error counts as different.
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT) || sa.st_size != sb.st_size) return false;
  if (S_ISLNK(sa.st_mode)) {
    std::error_code ea, eb;
    // Two failed reads give two empty paths, which compare equal, so the error codes must be
    // checked too.
    return std::filesystem::read_symlink(a, ea) == std::filesystem::read_symlink(b, eb) && !ea &&
           !eb;
  }
  if (!S_ISREG(sa.st_mode)) return false;
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  UniqueFd fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fa.valid() || !fb.valid()) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
    if (na < 0) return false;
    std::size_t got = 0;
    // Fills `bb` to the length just read from `a`, as reads may be of uneven size: 65536 bytes
    // from `a` may take 40000 and then 25536 from `b`. If `b` ends early, the files differ.
    while (got < static_cast<std::size_t>(na)) {
      const ssize_t nb = ::read(fb.get(), bb.data() + got, static_cast<std::size_t>(na) - got);
      if (nb <= 0) return false;
      got += static_cast<std::size_t>(nb);
    }
    // `a` has ended, so `b` must end here as well; one more byte means it grew after the sizes
    // were compared.
    if (na == 0) {
      char extra;
      return ::read(fb.get(), &extra, 1) == 0;
    }
    if (std::memcmp(ba.data(), bb.data(), got) != 0) return false;
  }
}

}  // namespace quillo
