#include "platform/file_walker.h"
#include "platform/walk_detail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs_ops.h"
#include "platform/mount_table.h"

namespace quillo {
namespace {

// Whether the folder open as `fd` lies on another mount than its parent: another device, or
// a bind mount of the same file system, told apart by the mount id where the kernel has one.
bool crosses_mount(int parent_fd, int fd, const struct stat& st) {
  struct stat parent;
  if (::fstat(parent_fd, &parent) != 0 || parent.st_dev != st.st_dev) return true;
  struct statx parent_x, folder_x;
  if (::statx(parent_fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &parent_x) != 0 ||
      ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder_x) != 0 ||
      !(parent_x.stx_mask & folder_x.stx_mask & STATX_MNT_ID)) {
    return false;
  }
  return parent_x.stx_mnt_id != folder_x.stx_mnt_id;
}

// Folders deeper than this many levels below the current one give their handle back and
// are opened again when the walk returns to them, so no depth can exhaust the process's
// descriptors.
constexpr std::size_t OPEN_LEVELS = 32;

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

class Walk {
 public:
  Walk(const FileWalker::OnFileAt& on_file, const FileWalker::KeepGoing& keep_going,
       const WalkOptions& options)
      : on_file_(on_file),
        keep_going_(keep_going),
        virtual_devices_(virtual_devices()),
        // Folders to skip count as walked already.
        visited_(options.skip_folders.begin(), options.skip_folders.end()),
        exclusions_(options.exclusions),
        one_file_system_(options.one_file_system) {}

  void run(const std::filesystem::path& root, bool follow_root_link) {
    root_ = root;
    follow_root_link_ = follow_root_link;
    if (exclusions_.covers(root)) return;
    Frame first;
    if (!list_folder(AT_FDCWD, root.c_str(), root, follow_root_link, first)) return;
    stack_.push_back(std::move(first));
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.subfolders.size()) {
        stack_.pop_back();
        continue;
      }
      const int parent_fd = open_again(stack_.size() - 1);
      if (parent_fd < 0) {
        top.next = top.subfolders.size();  // the folder is gone or was swapped
        continue;
      }
      const std::string name = top.subfolders[top.next++];
      if (!exclusions_.empty() && exclusions_.covers(top.folder / name)) continue;
      Frame frame;
      frame.name = name;
      // Opened relative to the parent's handle and never through a link, so a folder
      // swapped for a link after its listing cannot lead the walk elsewhere.
      if (!list_folder(parent_fd, name.c_str(), stack_.back().folder / name, false, frame)) {
        if (stopped_) return;
        continue;
      }
      stack_.push_back(std::move(frame));
      // The root stays open to open the others again from.
      if (stack_.size() > OPEN_LEVELS + 1) stack_[stack_.size() - 1 - OPEN_LEVELS].fd.reset();
    }
  }

 private:
  struct Frame {
    UniqueFd fd;       // closed while the walk is far below it
    std::string name;  // within the parent folder
    dev_t device = 0;
    ino_t inode = 0;
    std::filesystem::path folder;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
  };

  // The handle of the folder at this level, opened again component by component from the
  // nearest open level above when it was given back; -1 when a folder on the way is gone
  // or is no longer the folder that was listed.
  int open_again(std::size_t level) {
    if (stack_[level].fd.valid()) return stack_[level].fd.get();
    std::size_t open = level;
    while (open > 0 && !stack_[open].fd.valid()) --open;
    UniqueFd current;
    if (!stack_[open].fd.valid()) {
      current.reset(::open(root_.c_str(), FOLDER_FLAGS | (follow_root_link_ ? 0 : O_NOFOLLOW)));
      if (!same_folder(current.get(), stack_[0])) return -1;
    }
    for (std::size_t next = open + 1; next <= level; ++next) {
      const int from = current.valid() ? current.get() : stack_[open].fd.get();
      UniqueFd opened(::openat(from, stack_[next].name.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
      if (!same_folder(opened.get(), stack_[next])) return -1;
      current = std::move(opened);
    }
    if (current.valid()) stack_[level].fd = std::move(current);
    return stack_[level].fd.get();
  }

  static bool same_folder(int fd, const Frame& frame) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == frame.device &&
           st.st_ino == frame.inode;
  }

  bool keep_going() {
    if (!stopped_ && keep_going_ && !keep_going_()) stopped_ = true;
    return !stopped_;
  }

  // Reports the files of one folder and collects its subfolders; the frame keeps the
  // folder open for them. False when the folder was not walked (unlistable, seen before,
  // virtual, or the walk was stopped).
  bool list_folder(int parent_fd, const char* name, const std::filesystem::path& folder,
                   bool follow_link, Frame& frame) {
    if (!keep_going()) return false;
    UniqueFd fd(::openat(parent_fd, name, FOLDER_FLAGS | (follow_link ? 0 : O_NOFOLLOW)));
    if (!fd.valid()) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || virtual_devices_.count(st.st_dev) ||
        (one_file_system_ && parent_fd != AT_FDCWD && crosses_mount(parent_fd, fd.get(), st)) ||
        !visited_.insert({st.st_dev, st.st_ino}).second) {
      return false;
    }
    // The listing reads through a handle of its own; the frame keeps the first.
    const UniqueDir dir = open_listing(UniqueFd(::dup(fd.get())));
    if (!dir) return false;
    frame.device = st.st_dev;
    frame.inode = st.st_ino;
    frame.folder = folder;
    const int folder_fd = fd.get();
    frame.fd = std::move(fd);
    while (dirent* entry = ::readdir(dir.get())) {
      const char* entry_name = entry->d_name;
      if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0) continue;
      bool folder_entry = entry->d_type == DT_DIR;
      bool skip = false;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        struct stat entry_st;
        if (::fstatat(folder_fd, entry_name, &entry_st, AT_SYMLINK_NOFOLLOW) == 0) {
          folder_entry = S_ISDIR(entry_st.st_mode);
          if (S_ISLNK(entry_st.st_mode)) {
            // A link to a folder is not followed and is no file either.
            struct stat target;
            skip = ::fstatat(folder_fd, entry_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
          }
        }
      }
      if (skip) continue;
      if (folder_entry) {
        frame.subfolders.emplace_back(entry_name);
        continue;
      }
      if (!keep_going()) return false;
      const std::filesystem::path path = folder / entry_name;
      if (!exclusions_.empty() && exclusions_.covers(path)) continue;
      on_file_(FileWalker::FileAt{folder_fd, entry_name, path});
    }
    return true;
  }

  const FileWalker::OnFileAt& on_file_;
  const FileWalker::KeepGoing& keep_going_;
  std::set<dev_t> virtual_devices_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  const PathExclusions& exclusions_;
  bool one_file_system_;
  bool stopped_ = false;
  std::filesystem::path root_;
  bool follow_root_link_ = true;
  std::vector<Frame> stack_;
};

}  // namespace

namespace walk_detail {

void walk_tree(const std::filesystem::path& root, const FileWalker::OnFileAt& on_file,
               const FileWalker::KeepGoing& keep_going, const WalkOptions& options) {
  Walk(on_file, keep_going, options).run(root, options.follow_root_link);
}

}  // namespace walk_detail
}  // namespace quillo
