// The Linux change watchers: with the privilege for it, one fanotify mark per file system of
// the watched trees; otherwise, and for a file system that cannot be marked, one inotify
// watch per folder.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/change_watcher.h"
#include "platform/fs_ops.h"
#include "platform/mount_table.h"
#include "platform/path_names.h"

namespace quillo {
namespace {

// The file system types (statfs f_type) that report only some changes, or none: network
// file systems see nothing changed by another machine, and FUSE nothing its daemon does.
constexpr long NO_NOTIFY_TYPES[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x73757245,  // CODA
    0x5346414F,  // AFS
    0x00C36400,  // Ceph
    0x01021997,  // 9p
    0x47504653,  // GPFS
    0x0BD00BD0,  // Lustre
};

constexpr std::uint32_t FOLDER_EVENTS = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE |
                                        IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// What the kernel saw happen to a file, not a folder, as the engine hears of it (one
// notification may carry several kinds at once).
void file_changed(const std::filesystem::path& path, bool gone, bool written, bool made,
                  std::vector<ChangeEvent>& events) {
  if (gone) events.push_back({ChangeEvent::Kind::removed, path});
  if (written) {
    events.push_back({ChangeEvent::Kind::changed, path});
  } else if (made) {
    // A file being written is reported when it is closed. A hard link, a symbolic link or
    // a special file is made without a write to close.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
      events.push_back({ChangeEvent::Kind::changed, path});
    }
  }
}

// What ends a wait from another thread: an eventfd polled beside the watcher's own.
class WakeSignal {
 public:
  static WakeSignal open() {
    return WakeSignal(UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)));
  }
  // None: for a watcher whose waits another watcher does.
  WakeSignal() = default;

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void signal() {
    const std::uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
  }
  void take() {
    std::uint64_t count = 0;
    (void)!::read(fd_.get(), &count, sizeof count);
  }

 private:
  explicit WakeSignal(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

std::size_t default_budget() {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_user_watches");
  std::size_t limit = 8192;
  limit_file >> limit;
  return limit / 2;
}

class InotifyWatcher final : public ChangeWatcher {
 public:
  InotifyWatcher(UniqueFd fd, WakeSignal wake, WatchOptions options)
      : fd_(std::move(fd)),
        wake_(std::move(wake)),
        options_(std::move(options)),
        budget_(options_.watch_budget ? options_.watch_budget : default_budget()),
        virtual_devices_(virtual_devices()) {}

  void add_tree(const std::filesystem::path& root,
                std::vector<std::filesystem::path>& unwatched) override {
    // A root that is a link to a folder is watched, as the walk walks it; below it, links
    // are never followed.
    std::vector<std::filesystem::path> pending;
    add_folder(root, pending, unwatched, true);
    while (!pending.empty()) {
      std::filesystem::path folder = std::move(pending.back());
      pending.pop_back();
      add_folder(folder, pending, unwatched, false);
    }
  }

  Status wait(std::chrono::milliseconds timeout, std::vector<ChangeEvent>& events) override {
    pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(timeout.count()));
    if (ready < 0) return errno == EINTR ? Status{} : Status::from_errno(errno);
    if (p[1].revents & POLLIN) wake_.take();
    if (!(p[0].revents & POLLIN)) return {};
    return read_pending(events);
  }

  int event_fd() const { return fd_.get(); }

  // Takes what the kernel has queued, without waiting.
  Status read_pending(std::vector<ChangeEvent>& events) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return {};
        return Status::from_errno(errno);
      }
      if (got == 0) return {};
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        take(*event, events);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void wake() override { wake_.signal(); }

  void clear() override {
    for (const auto& [wd, folder] : folders_) (void)::inotify_rm_watch(fd_.get(), wd);
    folders_.clear();
    by_path_.clear();
    seen_.clear();
    // Whatever is still queued speaks of watches that are gone.
    alignas(inotify_event) char buffer[64 * 1024];
    while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
  }

  std::size_t watch_count() const override { return folders_.size(); }

  std::size_t memory_bytes() const override {
    // Each watch: its path twice (two map nodes) and its identity once.
    return bytes_ + folders_.size() * (2 * 64 + 48);
  }

 private:
  struct Folder {
    std::string path;
    FolderId id;
  };

  // Watches one folder and queues its subfolders; a folder that cannot be watched is left
  // to the walk, with everything below it.
  void add_folder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& pending,
                  std::vector<std::filesystem::path>& unwatched, bool is_root) {
    UniqueFd fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW)));
    if (!fd.valid()) return;  // gone, a link, or not ours to list: the walk skips it too
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || virtual_devices_.count(st.st_dev)) return;
    const FolderId id{st.st_dev, st.st_ino};
    for (const FolderId& skip : options_.skip_folders) {
      if (skip == id) return;
    }
    if (!seen_.insert(id).second) return;  // reached twice, through a bind mount
    struct statfs fs;
    if (::fstatfs(fd.get(), &fs) != 0 || !file_system_notifies(static_cast<long>(fs.f_type)) ||
        folders_.size() >= budget_) {
      seen_.erase(id);
      unwatched.push_back(folder);
      return;
    }
    // Watched through the open folder, so a folder swapped for a link is never followed.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    const int wd = ::inotify_add_watch(fd_.get(), self.c_str(), FOLDER_EVENTS & ~IN_DONT_FOLLOW);
    if (wd < 0) {
      seen_.erase(id);
      // Out of watches or of kernel memory, or no watcher at all: the walk keeps this part
      // in view. A folder gone or not ours to read is skipped, as the walk skips it.
      if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) unwatched.push_back(folder);
      return;
    }
    forget_path_of(wd);
    folders_[wd] = Folder{folder.native(), id};
    by_path_[folder.native()] = wd;
    bytes_ += 2 * folder.native().size();

    UniqueDir listing = open_listing(std::move(fd));
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat child;
        is_folder =
            ::fstatat(::dirfd(listing.get()), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(child.st_mode);
      }
      if (is_folder) pending.push_back(folder / entry->d_name);
    }
  }

  // A watch number the kernel hands out again after its folder went.
  void forget_path_of(int wd) {
    const auto old = folders_.find(wd);
    if (old == folders_.end()) return;
    bytes_ -= 2 * old->second.path.size();
    by_path_.erase(old->second.path);
    seen_.erase(old->second.id);
    folders_.erase(old);
  }

  // Drops the watches of a folder and of everything below it, which moved away or went.
  void drop_tree(const std::string& folder) {
    auto it = by_path_.lower_bound(folder);
    while (it != by_path_.end() &&
           (it->first == folder ||
            (it->first.size() > folder.size() && it->first.compare(0, folder.size(), folder) == 0 &&
             it->first[folder.size()] == '/'))) {
      const int wd = it->second;
      ++it;
      (void)::inotify_rm_watch(fd_.get(), wd);
      forget_path_of(wd);
    }
  }

  void take(const inotify_event& event, std::vector<ChangeEvent>& events) {
    if (event.mask & IN_Q_OVERFLOW) {
      events.push_back({ChangeEvent::Kind::overflow, {}});
      return;
    }
    const auto found = folders_.find(event.wd);
    if (found == folders_.end()) return;
    if (event.mask & IN_IGNORED) {
      forget_path_of(event.wd);
      return;
    }
    const std::string folder = found->second.path;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // Its parent reports the same change by name, where the parent is watched.
      if (event.mask & IN_MOVE_SELF) drop_tree(folder);
      return;
    }
    if (event.len == 0) return;
    const std::filesystem::path path = std::filesystem::path(folder) / event.name;
    if (event.mask & IN_ISDIR) {
      if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        std::vector<std::filesystem::path> unwatched;
        add_tree(path, unwatched);
        for (auto& part : unwatched) events.push_back({ChangeEvent::Kind::unwatched, part});
        events.push_back({ChangeEvent::Kind::rescan, path});
      } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        drop_tree(path.native());
        events.push_back({ChangeEvent::Kind::removed, path});
      }
      return;
    }
    file_changed(path, event.mask & (IN_DELETE | IN_MOVED_FROM),
                 event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB), event.mask & IN_CREATE,
                 events);
  }

  UniqueFd fd_;
  WakeSignal wake_;
  WatchOptions options_;
  std::size_t budget_;
  std::set<dev_t> virtual_devices_;
  std::unordered_map<int, Folder> folders_;
  std::map<std::string, int> by_path_;
  std::set<FolderId> seen_;
  std::size_t bytes_ = 0;
};

constexpr std::uint64_t FILE_SYSTEM_EVENTS = FAN_CREATE | FAN_CLOSE_WRITE | FAN_MOVED_TO |
                                             FAN_DELETE | FAN_MOVED_FROM | FAN_ATTRIB | FAN_ONDIR;

// One fanotify mark per file system of the watched trees: the kernel reports every change
// on them by folder handle and name, so nothing is added as folders appear and no budget
// runs out. A file system that cannot be marked is watched folder by folder instead.
class FanotifyWatcher final : public ChangeWatcher {
 public:
  FanotifyWatcher(UniqueFd fd, WakeSignal wake, WatchOptions options)
      : fd_(std::move(fd)), wake_(std::move(wake)), options_(std::move(options)) {}

  void add_tree(const std::filesystem::path& root,
                std::vector<std::filesystem::path>& unwatched) override {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(root, error);
    if (error || !std::filesystem::is_directory(real, error)) return;
    roots_.push_back({root.native(), real.native()});
    // The file system of the root, then every mount below it.
    std::vector<std::filesystem::path> mounts{real};
    for (const MountEntry& mount : read_mount_table("/proc/self/mounts")) {
      if (is_virtual_fs_type(mount.fs_type)) continue;
      if (mount.mount_point != real && lies_below(mount.mount_point.native(), real.native())) {
        mounts.push_back(mount.mount_point);
      }
    }
    for (const std::filesystem::path& mount : mounts) {
      struct statfs fs;
      if (::statfs(mount.c_str(), &fs) != 0) continue;
      if (!file_system_notifies(static_cast<long>(fs.f_type))) {
        unwatched.push_back(mount);
      } else if (!mark(mount, fs)) {
        folders().add_tree(mount, unwatched);
      }
    }
  }

  Status wait(std::chrono::milliseconds timeout, std::vector<ChangeEvent>& events) override {
    pollfd p[3] = {{fd_.get(), POLLIN, 0},
                   {wake_.fd(), POLLIN, 0},
                   {folders_ ? folders_->event_fd() : -1, POLLIN, 0}};
    const int ready = ::poll(p, 3, static_cast<int>(timeout.count()));
    if (ready < 0) return errno == EINTR ? Status{} : Status::from_errno(errno);
    if (p[1].revents & POLLIN) wake_.take();
    if (p[2].revents & POLLIN) {
      if (Status read = folders_->read_pending(events); !read) return read;
    }
    if (!(p[0].revents & POLLIN)) return {};
    return read_pending(events);
  }

  void wake() override { wake_.signal(); }

  void clear() override {
    // The marks stay: they hold whole file systems, whatever appeared on them since.
    roots_.clear();
    if (folders_) folders_->clear();
    alignas(fanotify_event_metadata) char buffer[64 * 1024];
    while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
  }

  std::size_t watch_count() const override {
    return marked_.size() + (folders_ ? folders_->watch_count() : 0);
  }
  std::size_t memory_bytes() const override {
    return marked_.size() * 64 + (folders_ ? folders_->memory_bytes() : 0);
  }

 private:
  using FsId = std::pair<int, int>;
  struct Root {
    std::string given;  // as the walk names what lies below it
    std::string real;
  };

  InotifyWatcher& folders() {
    if (!folders_) {
      // Its waits are this watcher's, which wakes them itself.
      UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      folders_ = std::make_unique<InotifyWatcher>(std::move(fd), WakeSignal(), options_);
    }
    return *folders_;
  }

  bool mark(const std::filesystem::path& mount, const struct statfs& fs) {
    const FsId id{fs.f_fsid.__val[0], fs.f_fsid.__val[1]};
    if (marked_.count(id)) return true;
    UniqueFd mount_fd(::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!mount_fd.valid()) return false;
    if (::fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FILE_SYSTEM_EVENTS, AT_FDCWD,
                        mount.c_str()) != 0) {
      return false;
    }
    marked_.emplace(id, std::move(mount_fd));
    return true;
  }

  // The path of a changed entry as the walk would name it, or empty when it lies outside
  // every watched tree or inside a skipped folder.
  std::string named(const std::string& real) const {
    for (const std::filesystem::path& skip : options_.skip_paths) {
      if (lies_below(real, skip.native())) return {};
    }
    const Root* best = nullptr;
    for (const Root& root : roots_) {
      if (lies_below(real, root.real) && (!best || root.real.size() > best->real.size())) {
        best = &root;
      }
    }
    if (!best) return {};
    if (best->real == "/") return best->given == "/" ? real : best->given + real;
    return best->given + real.substr(best->real.size());
  }

  Status read_pending(std::vector<ChangeEvent>& events) {
    alignas(fanotify_event_metadata) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return {};
        return Status::from_errno(errno);
      }
      if (got == 0) return {};
      // Events follow each other at any byte: each part is copied out before it is read.
      for (std::size_t at = 0;
           at + sizeof(fanotify_event_metadata) <= static_cast<std::size_t>(got);) {
        fanotify_event_metadata meta;
        std::memcpy(&meta, buffer + at, sizeof meta);
        if (meta.event_len < sizeof meta || at + meta.event_len > static_cast<std::size_t>(got)) {
          break;
        }
        if (meta.fd >= 0) ::close(meta.fd);
        take(meta,
             std::string_view(buffer + at + meta.metadata_len, meta.event_len - meta.metadata_len),
             events);
        at += meta.event_len;
      }
    }
  }

  void take(const fanotify_event_metadata& meta, std::string_view info,
            std::vector<ChangeEvent>& events) {
    if (meta.mask & FAN_Q_OVERFLOW) {
      events.push_back({ChangeEvent::Kind::overflow, {}});
      return;
    }
    // The record: its header, the file system id, then the folder's handle and the name.
    fanotify_event_info_header header;
    __kernel_fsid_t fsid;
    file_handle handle_head;
    const std::size_t handle_at = sizeof header + sizeof fsid;
    if (info.size() < handle_at + sizeof handle_head) return;
    std::memcpy(&header, info.data(), sizeof header);
    if (header.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME) return;
    std::memcpy(&fsid, info.data() + sizeof header, sizeof fsid);
    std::memcpy(&handle_head, info.data() + handle_at, sizeof handle_head);
    const std::size_t name_at = handle_at + sizeof handle_head + handle_head.handle_bytes;
    if (name_at >= info.size() || handle_head.handle_bytes > MAX_HANDLE_SZ) return;
    const std::string name(info.data() + name_at,
                           ::strnlen(info.data() + name_at, info.size() - name_at));
    // An aligned copy of the handle, for the kernel to read.
    alignas(file_handle) unsigned char handle[sizeof(file_handle) + MAX_HANDLE_SZ];
    std::memcpy(handle, info.data() + handle_at, sizeof handle_head + handle_head.handle_bytes);
    const auto mount = marked_.find(FsId{fsid.val[0], fsid.val[1]});
    if (mount == marked_.end()) return;
    // The folder the change happened in, found again from its handle; gone already means
    // nothing below it is left to check.
    const UniqueFd folder(::open_by_handle_at(mount->second.get(),
                                              reinterpret_cast<file_handle*>(handle),
                                              O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return;
    char where[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(folder.get());
    const ssize_t length = ::readlink(self.c_str(), where, sizeof where);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof where) return;
    std::string real(where, static_cast<std::size_t>(length));
    if (real == "/") real.clear();
    const std::string path = named(real + "/" + name);
    if (path.empty()) return;
    if (meta.mask & FAN_ONDIR) {
      if (meta.mask & (FAN_DELETE | FAN_MOVED_FROM)) {
        events.push_back({ChangeEvent::Kind::removed, path});
      }
      if (meta.mask & (FAN_CREATE | FAN_MOVED_TO)) {
        events.push_back({ChangeEvent::Kind::rescan, path});
      }
      return;
    }
    file_changed(path, meta.mask & (FAN_DELETE | FAN_MOVED_FROM),
                 meta.mask & (FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_ATTRIB), meta.mask & FAN_CREATE,
                 events);
  }

  UniqueFd fd_;
  WakeSignal wake_;
  WatchOptions options_;
  std::vector<Root> roots_;
  std::map<FsId, UniqueFd> marked_;
  std::unique_ptr<InotifyWatcher> folders_;
};

}  // namespace

bool file_system_notifies(long type) {
  for (const long no_notify : NO_NOTIFY_TYPES) {
    if (static_cast<std::uint32_t>(type) == static_cast<std::uint32_t>(no_notify)) return false;
  }
  return true;
}

Result<std::unique_ptr<ChangeWatcher>> open_change_watcher(WatchOptions options) {
  if (options.whole_file_systems) {
    // Needs the privilege to watch file systems and to open folders by handle.
    UniqueFd fan(
        ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_NONBLOCK | FAN_CLOEXEC,
                        O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    WakeSignal wake = WakeSignal::open();
    if (fan.valid() && wake.valid()) {
      return std::unique_ptr<ChangeWatcher>(
          std::make_unique<FanotifyWatcher>(std::move(fan), std::move(wake), std::move(options)));
    }
  }
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return Result<std::unique_ptr<ChangeWatcher>>::from_errno(errno);
  WakeSignal wake = WakeSignal::open();
  if (!wake.valid()) return Result<std::unique_ptr<ChangeWatcher>>::from_errno(errno);
  return std::unique_ptr<ChangeWatcher>(
      std::make_unique<InotifyWatcher>(std::move(fd), std::move(wake), std::move(options)));
}

}  // namespace quillo
