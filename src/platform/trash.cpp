/*
 * Finds the user's trash folders afresh on every call, from the home trash and the mount table,
 * then empties or counts them. Both empty() and contents() start from trash_folders(), so its
 * ownership checks decide what may be deleted as well as what is counted. Nothing is cached
 * between calls, so a file system mounted in between is seen by the next one.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "platform/mount_table.h"
#include "platform/tree_removal.h"

namespace quillo {
namespace {

// A folder itself, not a link to one; st is its status.
bool real_folder(const std::filesystem::path& path, struct stat& st) {
  // lstat reports on the link itself, so a link to a folder fails S_ISDIR.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Trash::Trash(std::filesystem::path home_trash, std::filesystem::path mount_table, uid_t uid)
    : home_trash_(std::move(home_trash)), mount_table_(std::move(mount_table)), uid_(uid) {}

Trash Trash::for_folders(const KnownFolders& folders) {
  return Trash(folders.data_home / "Trash", folders.mount_table, ::getuid());
}

std::vector<std::filesystem::path> Trash::trash_folders() const {
  std::vector<std::filesystem::path> found;
  std::set<std::filesystem::path> seen;
  const auto add = [&](const std::filesystem::path& folder) {
    // A mount table can list one mount point twice; the set drops the repeat while the vector
    // keeps the order found.
    if (seen.insert(folder).second) found.push_back(folder);
  };
  if (is_folder(home_trash_)) add(home_trash_);
  const std::string uid = std::to_string(uid_);
  for (const MountEntry& mount : read_mount_table(mount_table_)) {
    if (is_virtual_fs_type(mount.fs_type)) continue;
    struct stat st;
    const std::filesystem::path shared = mount.mount_point / ".Trash";
    // The standard's checks: a shared trash that is a link or lacks the sticky bit is not
    // to be used, since another user could have made it.
    if (real_folder(shared, st) && (st.st_mode & S_ISVTX) && real_folder(shared / uid, st) &&
        st.st_uid == uid_) {
      add(shared / uid);
    }
    // For user 1000 and a mount at /mnt/usb this is /mnt/usb/.Trash-1000. It must belong to the
    // user, since others may be able to create names at the top of a shared file system.
    const std::filesystem::path own = mount.mount_point / (".Trash-" + uid);
    if (real_folder(own, st) && st.st_uid == uid_) add(own);
  }
  return found;
}

Status Trash::empty(const PathExclusions& exclusions) const {
  Status first;
  const auto keep_first = [&](Status status) {
    // Later failures are dropped, so the caller learns of the earliest one while the loop carries
    // on.
    if (first.ok() && !status.ok()) first = std::move(status);
  };
  for (const std::filesystem::path& folder : trash_folders()) {
    if (exclusions.touches(folder)) continue;
    keep_first(remove_contents_of(folder / "files"));
    keep_first(remove_contents_of(folder / "info"));
    const std::filesystem::path sizes = folder / "directorysizes";
    // The size cache is optional, so its absence is no failure.
    if (::unlink(sizes.c_str()) != 0 && errno != ENOENT) {
      keep_first(Status::from_errno(errno, ": " + sizes.string()));
    }
  }
  return first;
}

TrashContents Trash::contents() const {
  TrashContents counted;
  WalkOptions options;
  options.follow_root_link = false;
  options.one_file_system = true;
  for (const std::filesystem::path& folder : trash_folders()) {
    (void)FileWalker::walk_at(
        folder / "files",
        [&](const FileWalker::FileAt& file) {
          struct stat st;
          // An entry that vanished since it was listed is not counted. A symbolic link counts as
          // one file and adds no bytes.
          if (::fstatat(file.folder_fd, file.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
          ++counted.files;
          if (S_ISREG(st.st_mode)) counted.bytes += st.st_size;
        },
        {}, options);
  }
  return counted;
}

}  // namespace quillo
