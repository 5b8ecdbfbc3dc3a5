#include "platform/file_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs_ops.h"

namespace quillo {
namespace {

std::atomic<bool> force_cross_device{false};
thread_local bool target_existed = false;

Status fail(int error_number) {
  target_existed = error_number == EEXIST;
  return Status::failure(errno_text(error_number));
}

// A rename that refuses an existing target; 0 or an errno value.
int rename_no_replace(const char* from, const char* to, bool obey_forced_cross_device) {
  if (obey_forced_cross_device && force_cross_device) return EXDEV;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system has no no-replace rename: a hard link refuses an existing target too.
  if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0) return errno;
  if (::unlink(from) != 0) {
    const int err = errno;
    ::unlink(to);
    return err;
  }
  return 0;
}

// Writes the copy of `from` at a fresh temporary name in `to`'s folder.
Status copy_to_temp(const std::filesystem::path& from, const struct stat& st,
                    const std::filesystem::path& to, std::string& temp) {
  std::filesystem::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  temp = (folder / ("." + to.filename().string() + ".part-XXXXXX")).string();
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return fail(errno);
    // A temporary name for a link: draw one from a temporary file, then use it.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    if (::symlink(std::string(target.data(), static_cast<std::size_t>(n)).c_str(),
                  temp.c_str()) != 0) {
      return fail(errno);
    }
    return {};
  }
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return fail(errno);
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return fail(err);
  }
  int err = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w < 0 ? errno : ENOSPC;
        break;
      }
      done += w;
    }
    if (err != 0) break;
  }
  if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
  if (err == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);  // the times are a courtesy; the data is what counts
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(err);
  }
  return {};
}

Status move_across_volumes(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(ENOTSUP);
  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0) return fail(EEXIST);

  std::string temp;
  if (Status copied = copy_to_temp(from, st, to, temp); !copied) return copied;
  // The temporary copy lies beside the target, so this rename stays on one volume.
  const int renamed = rename_no_replace(temp.c_str(), to.c_str(), false);
  if (renamed != 0) {
    ::unlink(temp.c_str());
    return fail(renamed);
  }
  std::filesystem::path folder = to.parent_path();
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  if (::unlink(from.c_str()) != 0) {
    // The source cannot go: take the copy back, so the file is in one place only.
    const int err = errno;
    ::unlink(to.c_str());
    return fail(err);
  }
  return {};
}

}  // namespace

Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  target_existed = false;
  const int renamed = rename_no_replace(from.c_str(), to.c_str(), true);
  if (renamed == 0) return {};
  if (renamed != EXDEV) return fail(renamed);
  return move_across_volumes(from, to);
}

Status rename_without_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  const int renamed = rename_no_replace(from.c_str(), to.c_str(), false);
  return renamed == 0 ? Status{} : Status::failure(errno_text(renamed));
}

bool last_move_failed_on_existing_target() { return target_existed; }

void set_force_cross_device_moves(bool force) { force_cross_device = force; }

}  // namespace quillo
