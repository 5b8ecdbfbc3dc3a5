/*
 * Moves files and symbolic links without replacing an existing target. Each move first tries a
 * no-replace rename, and EXDEV sends it to the copying path: write a temporary copy in the target
 * folder, rename that copy into place, then unlink the source. The helpers pass plain errno values
 * or a Status upwards, and the step that fails removes what it made. Targets are addressed through
 * an open folder descriptor, except in the plain rename, which works on paths. Copies that a crash
 * left behind are found again by the shape of their names.
 */
#include "platform/file_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/file_move_names.h"
#include "platform/fs_ops.h"

namespace quillo {
namespace {

using move_detail::cross_device_forced;

Status fail(int error_number) { return Status::from_errno(error_number); }

// A rename that refuses an existing target; 0 or an errno value.
int rename_no_replace_at(int from_folder, const char* from, int to_folder, const char* name,
                         bool obey_forced_cross_device) {
  // Only the first rename of a move obeys the test switch. The rename of the finished copy passes
  // false, or a forced move would get EXDEV there as well and could never finish.
  if (obey_forced_cross_device && cross_device_forced()) return EXDEV;
  if (::renameat2(from_folder, from, to_folder, name, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS lead to the fallback below; any other error, such as EEXIST or EXDEV, is the
  // answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system has no no-replace rename: a hard link refuses an existing target too.
  if (::linkat(from_folder, from, to_folder, name, 0) != 0) return errno;
  // Between the link and this unlink the file has both names. If the old name cannot go, the new
  // one is taken back, and errno is saved first because that cleanup may change it.
  if (::unlinkat(from_folder, from, 0) != 0) {
    const int err = errno;
    ::unlinkat(to_folder, name, 0);
    return err;
  }
  return 0;
}

// Writes the copy of `from` at the temporary name `part` in the target folder, or at a fresh
// one when `part` is empty; `temp` is the name written.
Status copy_to_temp(const std::filesystem::path& from, const struct stat& st, int to_folder,
                    const std::string& name, const std::string& part, std::string& temp) {
  // A given name gets a single try, since the caller relies on exactly that name. Fresh names are
  // drawn again after a collision, up to 100 more times.
  const int attempts = part.empty() ? 100 : 0;
  // A link is copied by its text, so a relative target is carried over unchanged and may lead
  // elsewhere from the new folder. The loop ends only by returning.
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return fail(errno);
    const std::string link_target(target.data(), static_cast<std::size_t>(n));
    for (int tries = 0;; ++tries) {
      temp = part.empty() ? move_part_name(name) : part;
      if (::symlinkat(link_target.c_str(), to_folder, temp.c_str()) == 0) return {};
      if (errno != EEXIST || tries >= attempts) return fail(errno);
    }
  }
  // The path may have changed since the lstat: O_NOFOLLOW refuses a link there now, and O_NONBLOCK
  // keeps a FIFO from holding the open.
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return fail(errno);
  UniqueFd out;
  for (int tries = 0;; ++tries) {
    temp = part.empty() ? move_part_name(name) : part;
    // O_EXCL makes sure the copy is a new file, and mode 0600 keeps it private until the source's
    // mode is set after the data.
    out.reset(::openat(to_folder, temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.valid()) break;
    if (errno != EEXIST || tries >= attempts) return fail(errno);
  }
  int err = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    err = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (err != 0) break;
  }
  // fchmod is not subject to the umask. The mask drops the file type bits: 0100644 becomes 0644.
  if (err == 0 && ::fchmod(out.get(), st.st_mode & 07777) != 0) err = errno;
  if (err == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);  // the times are a courtesy; the data is what counts
  }
  // The data must be on disk before the copy gets its final name and the source goes, or a crash
  // could lose both.
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  // A failed close can report a late write error, so it counts, but it does not hide an earlier
  // one.
  if (const int closed = out.close(); closed != 0 && err == 0) err = closed;
  if (err != 0) {
    ::unlinkat(to_folder, temp.c_str(), 0);
    return fail(err);
  }
  return {};
}

Status move_across_volumes(const std::filesystem::path& from, int to_folder,
                           const std::string& name, const std::string& part) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return fail(errno);
  // Folders, FIFOs, sockets and devices can be renamed within a volume but are not copied across.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(ENOTSUP);
  struct stat existing;
  // An early look that spares a useless copy. The no-replace rename below still decides, because
  // the name can be taken while the copy is written.
  if (::fstatat(to_folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return fail(EEXIST);

  std::string temp;
  if (Status copied = copy_to_temp(from, st, to_folder, name, part, temp); !copied) {
    return copied;
  }
  // The temporary copy lies beside the target, so this rename stays on one volume.
  const int renamed = rename_no_replace_at(to_folder, temp.c_str(), to_folder, name.c_str(), false);
  if (renamed != 0) {
    ::unlinkat(to_folder, temp.c_str(), 0);
    return fail(renamed);
  }
  ::fsync(to_folder);
  if (::unlink(from.c_str()) != 0) {
    // The source cannot go: take the copy back, so the file is in one place only.
    const int err = errno;
    ::unlinkat(to_folder, name.c_str(), 0);
    return fail(err);
  }
  return {};
}

}  // namespace

Status move_no_replace_at(const std::filesystem::path& from, FolderHandle to_folder,
                          const std::filesystem::path& to_name, const std::string& part) {
  const std::string& name = to_name.native();
  // AT_FDCWD makes a relative source count from the working directory, while the target name
  // counts from the held folder.
  const int renamed = rename_no_replace_at(AT_FDCWD, from.c_str(), to_folder, name.c_str(), true);
  if (renamed == 0) {
    ::fsync(to_folder);
    return {};
  }
  if (renamed != EXDEV) return fail(renamed);
  return move_across_volumes(from, to_folder, name, part);
}

Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::path folder = to.parent_path();
  // A bare name such as "notes.txt" has an empty parent, which open would refuse, so it stands for
  // the current folder.
  if (folder.empty()) folder = ".";
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(errno);
  return move_no_replace_at(from, dir.get(), to.filename());
}

Status rename_without_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  // EXDEV comes back to the caller here instead of starting a copy.
  const int renamed = rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), false);
  return renamed == 0 ? Status{} : fail(renamed);
}

int remove_move_leftovers(const std::filesystem::path& folder, const std::string& name) {
  const UniqueDir dir = open_listing(
      UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)));
  if (!dir) return 0;
  const int fd = ::dirfd(dir.get());
  // Names are gathered first and removed after the listing ends, so that no entry is deleted while
  // readdir is still walking the folder.
  std::vector<std::string> leftovers;
  while (dirent* entry = ::readdir(dir.get())) {
    if (is_move_part_of(entry->d_name, name)) leftovers.emplace_back(entry->d_name);
  }
  int removed = 0;
  for (const std::string& leftover : leftovers) {
    struct stat st;
    // Only what a move writes: a regular file or a link, never a folder.
    if (::fstatat(fd, leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    // Entries that vanished or cannot be removed are passed over and not counted.
    if (::unlinkat(fd, leftover.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace quillo
