/*
 * Deletes a tree depth first through open folder descriptors, so that a path swapped during the
 * work cannot lead the deletion elsewhere. remove_contents_of opens the top folder and hands it to
 * a Removal, whose empty_folder and remove_entry call each other down the tree. Failures go into
 * one shared status, and the walk continues with the next entry.
 */
#include "platform/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs_ops.h"

namespace quillo {
namespace {

class Removal {
 public:
  const Status& status() const { return first_error_; }

  // Only the first error is kept, which is also the deepest cause when a folder fails because of
  // something inside it.
  void note(int error_number, const std::filesystem::path& path) {
    if (first_error_.ok()) first_error_ = Status::from_errno(error_number, ": " + path.string());
  }

  // Removes the entries of the folder open as `folder_fd`.
  void empty_folder(UniqueFd folder_fd, const std::filesystem::path& folder) {
    // The listing owns the descriptor and stays open until the entries are handled, so each level
    // of nesting holds one descriptor.
    const UniqueDir dir = open_listing(std::move(folder_fd));
    if (!dir) {
      note(errno, folder);
      return;
    }
    // The names first: removing while reading could make the listing skip entries.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
    for (const std::string& name : names) remove_entry(::dirfd(dir.get()), name, folder / name);
  }

 private:
  void remove_entry(int parent_fd, const std::string& name, const std::filesystem::path& path) {
    struct stat st;
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that someone else removed meanwhile is already in the wanted state.
      if (errno != ENOENT) note(errno, path);
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      // If the folder was replaced by a link after the fstatat, O_NOFOLLOW makes this open fail
      // instead of entering the link's target.
      UniqueFd fd(::openat(parent_fd, name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (!fd.valid()) {
        note(errno, path);
        return;
      }
      empty_folder(std::move(fd), path);
      // When a child could not be removed this fails too, but note() has already kept the child's
      // error.
      if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        note(errno, path);
      }
      return;
    }
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) note(errno, path);
  }

  Status first_error_;
};

}  // namespace

Status remove_contents_of(const std::filesystem::path& folder, bool follow_folder_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
  if (!follow_folder_link) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(folder.c_str(), flags));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    return Status::from_errno(errno, ": " + folder.string());
  }
  Removal removal;
  try {
    removal.empty_folder(std::move(fd), folder);
  } catch (const std::bad_alloc&) {
    // Running out of memory replaces any error noted so far; what was already removed stays
    // removed.
    return Status::failure("内存不足");
  }
  return removal.status();
}

}  // namespace quillo
