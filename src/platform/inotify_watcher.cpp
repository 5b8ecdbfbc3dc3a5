#include "platform/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>
#include <utility>

#include "platform/fs_ops.h"
#include "platform/mount_table.h"

namespace quillo {
namespace {

constexpr std::uint32_t FOLDER_EVENTS = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE |
                                        IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::size_t default_budget() {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_user_watches");
  std::size_t limit = 8192;
  limit_file >> limit;
  return limit / 2;
}

}  // namespace

InotifyWatcher::InotifyWatcher(UniqueFd fd, watch_detail::WakeSignal wake, WatchOptions options,
                               bool follow_mounts)
    : fd_(std::move(fd)),
      wake_(std::move(wake)),
      options_(std::move(options)),
      budget_(options_.watch_budget ? options_.watch_budget : default_budget()),
      virtual_devices_(virtual_devices()) {
  if (follow_mounts) mounts_ = std::make_unique<MountFollower>(options_.skip_paths);
}

void InotifyWatcher::add_tree(const std::filesystem::path& root,
                              std::vector<std::filesystem::path>& unwatched) {
  if (mounts_) (void)mounts_->add_root(root);
  watch_tree(root, unwatched);
}

void InotifyWatcher::watch_tree(const std::filesystem::path& folder,
                                std::vector<std::filesystem::path>& unwatched) {
  // A top folder that is a link to a folder is watched, as the walk walks it; below it,
  // links are never followed.
  std::vector<std::filesystem::path> pending;
  add_folder(folder, pending, unwatched, true);
  while (!pending.empty()) {
    std::filesystem::path next = std::move(pending.back());
    pending.pop_back();
    add_folder(next, pending, unwatched, false);
  }
}

Status InotifyWatcher::wait(std::chrono::milliseconds timeout, std::vector<ChangeEvent>& events) {
  pollfd p[3] = {
      {fd_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}, {mounts_ ? mounts_->fd() : -1, POLLPRI, 0}};
  const int ready = ::poll(p, 3, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR ? Status{} : Status::from_errno(errno);
  if (p[1].revents & POLLIN) wake_.take();
  // The changes queued so far first: they speak of the folders as they were before.
  if (p[0].revents & POLLIN) {
    if (Status read = read_pending(events); !read) return read;
  }
  if (p[2].revents & POLLPRI) take_mounts(events);
  return {};
}

Status InotifyWatcher::read_pending(std::vector<ChangeEvent>& events) {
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

void InotifyWatcher::clear() {
  for (const auto& [wd, folder] : folders_) (void)::inotify_rm_watch(fd_.get(), wd);
  folders_.clear();
  by_path_.clear();
  seen_.clear();
  bytes_ = 0;
  if (mounts_) mounts_->clear_roots();
  // Whatever is still queued speaks of watches that are gone.
  alignas(inotify_event) char buffer[64 * 1024];
  while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
  }
}

void InotifyWatcher::mounts_changed() { virtual_devices_ = virtual_devices(); }

void InotifyWatcher::take_mounts(std::vector<ChangeEvent>& events) {
  mounts_changed();
  for (const MountFollower::Mount& mount : mounts_->appeared()) {
    // The mounted file system's folders are new to the watches, and its files to the checks.
    std::vector<std::filesystem::path> unwatched;
    watch_tree(mount.named, unwatched);
    watch_detail::mount_appeared(mount.named, unwatched, events);
  }
}

// Watches one folder and queues its subfolders; a folder that cannot be watched is left
// to the walk, with everything below it.
void InotifyWatcher::add_folder(const std::filesystem::path& folder,
                                std::vector<std::filesystem::path>& pending,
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
  by_path_.emplace(folder.native(), wd);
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
void InotifyWatcher::forget_path_of(int wd) {
  const auto old = folders_.find(wd);
  if (old == folders_.end()) return;
  bytes_ -= 2 * old->second.path.size();
  for (auto [at, end] = by_path_.equal_range(old->second.path); at != end; ++at) {
    if (at->second == wd) {
      by_path_.erase(at);
      break;
    }
  }
  seen_.erase(old->second.id);
  folders_.erase(old);
}

// Drops the watches of a folder and of everything below it, which moved away or went.
void InotifyWatcher::drop_tree(const std::string& folder) {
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

void InotifyWatcher::take(const inotify_event& event, std::vector<ChangeEvent>& events) {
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
      watch_tree(path, unwatched);
      for (auto& part : unwatched) events.push_back({ChangeEvent::Kind::unwatched, part});
      events.push_back({ChangeEvent::Kind::rescan, path});
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      drop_tree(path.native());
      events.push_back({ChangeEvent::Kind::removed, path});
    }
    return;
  }
  watch_detail::file_changed(path, event.mask & (IN_DELETE | IN_MOVED_FROM),
                             event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB),
                             event.mask & IN_CREATE, events);
}

}  // namespace quillo
