/*
 * Replaces files as a whole: new content goes to a temporary file beside the target and is renamed
 * over it once complete. Writing from parts and copying a file share this path and differ only in
 * how they fill the temporary file and which mode they give it. Errors travel as error numbers
 * until they become a status, and a failure before the rename removes the temporary file and
 * leaves the target as it was. Temporary files that an interrupted run left behind are removed by
 * a separate call, once they are old enough.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/atomic_file_faults.h"
#include "platform/fs_ops.h"

namespace quillo {
namespace {

using atomic_detail::current_fault;
using atomic_detail::temp_prefix;
using atomic_detail::write_with_fault;

// The error number comes in as an argument because closing and unlinking may overwrite errno
// before the status is made.
Status fail_and_remove(UniqueFd& fd, const std::string& temp, int error_number) {
  fd.reset();
  ::unlink(temp.c_str());
  return Status::from_errno(error_number);
}

// Writes a temporary file in the target's folder with `fill` (which returns 0 or an error
// number), gives it `mode`, syncs it and renames it over the target.
Status replace_through_temp(const std::filesystem::path& path, mode_t mode,
                            const std::function<int(int fd)>& fill) {
  const std::optional<WriteFault> fault = current_fault(path);
  std::filesystem::path folder = path.parent_path();
  // A bare file name such as "a.txt" has no parent path; its folder is the current one.
  if (folder.empty()) folder = ".";
  // The temporary file has to be in the target's folder, since rename() cannot move a file between
  // file systems.
  std::string temp = (folder / (temp_prefix(path) + "XXXXXX")).string();
  // mkostemp() writes the chosen characters over the six X in place, so temp holds the real name
  // from here on.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return Status::from_errno(errno);
  // mkostemp() creates the file for its owner alone. fchmod() sets the mode exactly, without the
  // umask taking bits away.
  if (::fchmod(fd.get(), mode) != 0) return fail_and_remove(fd, temp, errno);
  if (const int error_number = fill(fd.get()); error_number != 0) {
    return fail_and_remove(fd, temp, error_number);
  }
  // The data must be on disk before the name points to it; otherwise a crash after the rename
  // could leave an empty or partial target.
  if (::fsync(fd.get()) != 0) return fail_and_remove(fd, temp, errno);
  // Closed by hand so that an error reported only at close still stops the rename.
  if (const int error_number = fd.close(); error_number != 0) {
    return fail_and_remove(fd, temp, error_number);
  }

  if (fault && fault->fail_rename) return fail_and_remove(fd, temp, EACCES);
  // The switch is a single step: whoever opens the path gets either the old content or the new.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail_and_remove(fd, temp, errno);

  const UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename is done; a folder that cannot be synced loses nothing.
  if (dir_fd.valid()) ::fsync(dir_fd.get());
  return {};
}

int write_all_with_fault(int fd, std::string_view data, std::size_t& written,
                         const std::optional<WriteFault>& fault) {
  return write_with_fault(data, written, fault,
                          [fd](std::string_view part) { return write_all(fd, part); });
}

}  // namespace

Status write_file_atomic_parts(const std::filesystem::path& path, const DataParts& next) {
  // Keep the mode of the file being replaced; a new file gets the usual 0644.
  struct stat old_st;
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  const mode_t mode = ::stat(path.c_str(), &old_st) == 0 ? (old_st.st_mode & 07777) : 0644;
  const std::optional<WriteFault> fault = current_fault(path);
  return replace_through_temp(path, mode, [&](int fd) {
    std::size_t written = 0;
    // An empty part marks the end, so a source must not hand one out in between: what follows it
    // would be lost. If the first part is empty, the result is an empty file.
    for (std::string_view part = next(); !part.empty(); part = next()) {
      if (const int error_number = write_all_with_fault(fd, part, written, fault);
          error_number != 0) {
        return error_number;
      }
    }
    return 0;
  });
}

Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to) {
  Result<UniqueFd> source = open_regular_file(from, O_RDONLY);
  if (!source) return source.status();
  const int in = source.value().get();
  struct stat from_st;
  if (::fstat(in, &from_st) != 0) return Status::from_errno(errno);
  struct stat to_st;
  // Comparing device and inode recognises the same file behind another spelling, a link or a hard
  // link. A target that does not exist makes stat() fail and passes.
  if (::stat(to.c_str(), &to_st) == 0 && to_st.st_dev == from_st.st_dev &&
      to_st.st_ino == from_st.st_ino) {
    return Status::failure("目标就是源文件本身");
  }
  const std::optional<WriteFault> fault = current_fault(to);
  // The copy takes the source's mode, even when it replaces a file that had another one.
  return replace_through_temp(to, from_st.st_mode & 07777, [&](int fd) {
    std::vector<char> buffer(1 << 20);
    std::size_t written = 0;
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      const int error_number = write_all_with_fault(
          fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)), written, fault);
      if (error_number != 0) return error_number;
    }
  });
}

void remove_stale_temp_files(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string prefix = temp_prefix(path);
  const UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // The name must be the prefix plus exactly the six characters filled in by mkostemp(); longer
    // or shorter names that begin alike belong to something else.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st;
    // Looks at the entry itself, so a symbolic link fails the regular-file test below and stays.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    // A modification time in the future gives a negative age, so such a file is kept as well.
    if (now - modified <= STALE_TEMP_AGE) continue;  // perhaps a save in progress
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

}  // namespace quillo
