#include "platform/file_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/mount_table.h"

namespace quillo {
namespace {

// The devices of the mounted virtual file systems, from this process's mount table.
std::set<dev_t> virtual_devices() {
  std::set<dev_t> devices;
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source ...
    std::istringstream fields(line);
    std::string id, parent, major_minor, word;
    fields >> id >> parent >> major_minor;
    while (fields >> word && word != "-") {
    }
    std::string fs_type;
    fields >> fs_type;
    if (!is_virtual_fs_type(fs_type)) continue;
    unsigned major_number = 0, minor_number = 0;
    if (std::sscanf(major_minor.c_str(), "%u:%u", &major_number, &minor_number) == 2) {
      devices.insert(makedev(major_number, minor_number));
    }
  }
  return devices;
}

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

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class Walk {
 public:
  Walk(const FileWalker::OnFileAt& on_file, const FileWalker::KeepGoing& keep_going,
       const WalkOptions& options)
      : on_file_(on_file),
        keep_going_(keep_going),
        virtual_devices_(virtual_devices()),
        // Folders to skip count as walked already.
        visited_(options.skip_folders.begin(), options.skip_folders.end()),
        one_file_system_(options.one_file_system) {}

  void run(const std::filesystem::path& root, bool follow_root_link) {
    std::vector<Frame> stack;
    Frame first;
    if (!list_folder(AT_FDCWD, root.c_str(), root, follow_root_link, first)) return;
    stack.push_back(std::move(first));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.subfolders.size()) {
        stack.pop_back();
        continue;
      }
      const std::string& name = top.subfolders[top.next++];
      Frame frame;
      // Opened relative to the parent's handle and never through a link, so a folder
      // swapped for a link after its listing cannot lead the walk elsewhere.
      if (!list_folder(::dirfd(top.dir.get()), name.c_str(), top.folder / name, false, frame)) {
        if (stopped_) return;
        continue;
      }
      stack.push_back(std::move(frame));
    }
  }

 private:
  struct Frame {
    std::unique_ptr<DIR, DirCloser> dir;
    std::filesystem::path folder;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
  };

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
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    if (!follow_link) flags |= O_NOFOLLOW;
    const int fd = ::openat(parent_fd, name, flags);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || virtual_devices_.count(st.st_dev) ||
        (one_file_system_ && parent_fd != AT_FDCWD && crosses_mount(parent_fd, fd, st)) ||
        !visited_.insert({st.st_dev, st.st_ino}).second) {
      ::close(fd);
      return false;
    }
    frame.dir.reset(::fdopendir(fd));
    if (!frame.dir) {
      ::close(fd);
      return false;
    }
    frame.folder = folder;
    while (dirent* entry = ::readdir(frame.dir.get())) {
      const char* entry_name = entry->d_name;
      if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0) continue;
      bool folder_entry = entry->d_type == DT_DIR;
      bool skip = false;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        struct stat entry_st;
        if (::fstatat(fd, entry_name, &entry_st, AT_SYMLINK_NOFOLLOW) == 0) {
          folder_entry = S_ISDIR(entry_st.st_mode);
          if (S_ISLNK(entry_st.st_mode)) {
            // A link to a folder is not followed and is no file either.
            struct stat target;
            skip = ::fstatat(fd, entry_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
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
      on_file_(FileWalker::FileAt{fd, entry_name, path});
    }
    return true;
  }

  const FileWalker::OnFileAt& on_file_;
  const FileWalker::KeepGoing& keep_going_;
  std::set<dev_t> virtual_devices_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  bool one_file_system_;
  bool stopped_ = false;
};

}  // namespace

Status FileWalker::walk(const std::filesystem::path& root, const OnFile& on_file,
                        const KeepGoing& keep_going) {
  return walk_at(
      root, [&](const FileAt& file) { on_file(file.path); }, keep_going);
}

Status FileWalker::walk_at(const std::filesystem::path& root, const OnFileAt& on_file,
                           const KeepGoing& keep_going, WalkOptions options) {
  if (root.empty()) return {};
  try {
    Walk(on_file, keep_going, options).run(root, options.follow_root_link);
  } catch (const std::bad_alloc&) {
    return Status::failure("内存不足");
  }
  return {};
}

}  // namespace quillo
