#include "platform/fanotify_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace quillo {
namespace {

constexpr std::uint64_t FILE_SYSTEM_EVENTS = FAN_CREATE | FAN_CLOSE_WRITE | FAN_MOVED_TO |
                                             FAN_DELETE | FAN_MOVED_FROM | FAN_ATTRIB | FAN_ONDIR;

std::pair<int, int> fs_id(const struct statfs& fs) {
  return {fs.f_fsid.__val[0], fs.f_fsid.__val[1]};
}

}  // namespace

FanotifyWatcher::FanotifyWatcher(UniqueFd fd, watch_detail::WakeSignal wake, WatchOptions options)
    : fd_(std::move(fd)),
      wake_(std::move(wake)),
      options_(std::move(options)),
      mounts_(options_.skip_paths),
      ignored_(fd_.get(), options_.ignore_folders) {}

void FanotifyWatcher::add_tree(const std::filesystem::path& root,
                               std::vector<std::filesystem::path>& unwatched) {
  const std::optional<std::filesystem::path> real = mounts_.add_root(root);
  if (!real) return;
  // The file system of the root, then every mount below it.
  add_mount(*real, unwatched);
  for (const std::filesystem::path& mount : MountFollower::mounts_below(*real)) {
    add_mount(mount, unwatched);
  }
  _ignore_folders();
}

Status FanotifyWatcher::wait(std::chrono::milliseconds timeout, std::vector<ChangeEvent>& events) {
  pollfd p[4] = {{fd_.get(), POLLIN, 0},
                 {wake_.fd(), POLLIN, 0},
                 {folders_ ? folders_->event_fd() : -1, POLLIN, 0},
                 {mounts_.fd(), POLLPRI, 0}};
  const int ready = ::poll(p, 4, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR ? Status{} : Status::from_errno(errno);
  if (p[1].revents & POLLIN) wake_.take();
  if (p[2].revents & POLLIN) {
    if (Status read = folders_->read_pending(events); !read) return read;
  }
  if (p[0].revents & POLLIN) {
    if (Status read = read_pending(events); !read) return read;
  }
  if (p[3].revents & POLLPRI) take_mounts(events);
  return {};
}

void FanotifyWatcher::clear() {
  // The kernel's marks of file systems stay; the trees added next find theirs again, and a
  // file system gone meanwhile is no longer counted. The ignored folders are marked afresh
  // then: a folder moved away from them unseen keeps no mark, one made since gets one.
  mounts_.clear_roots();
  marked_.clear();
  ignored_.clear();
  if (folders_) folders_->clear();
  alignas(fanotify_event_metadata) char buffer[64 * 1024];
  while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
  }
}

void FanotifyWatcher::_ignore_folders() {
  ignored_.place([this](const struct statfs& fs) {
    const auto found = marked_.find(fs_id(fs));
    return found == marked_.end() ? std::string() : found->second;
  });
}

InotifyWatcher& FanotifyWatcher::folders() {
  if (!folders_) {
    // Its waits and the mounts are this watcher's, which wakes it itself.
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    folders_ = std::make_unique<InotifyWatcher>(std::move(fd), watch_detail::WakeSignal(), options_,
                                                false);
  }
  return *folders_;
}

void FanotifyWatcher::add_mount(const std::filesystem::path& mount,
                                std::vector<std::filesystem::path>& unwatched) {
  // What is walked or watched folder by folder instead is named as the walk names it.
  const std::string named = mounts_.named(mount.native());
  if (named.empty()) return;
  struct statfs fs;
  if (::statfs(mount.c_str(), &fs) != 0) return;
  if (!file_system_notifies(static_cast<long>(fs.f_type))) {
    unwatched.push_back(named);
  } else if (!mark(mount, fs)) {
    folders().watch_tree(named, unwatched);
  }
}

bool FanotifyWatcher::mark(const std::filesystem::path& mount, const struct statfs& fs) {
  // Marked each time: a file system mounted anew may have the id of one gone, unmarked.
  if (::fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FILE_SYSTEM_EVENTS, AT_FDCWD,
                      mount.c_str()) != 0) {
    return false;
  }
  // The place found first is kept while it still holds the file system: a later one may be
  // a bind mount of one of its folders, where handles of the others cannot be named.
  const FsId id = fs_id(fs);
  const auto [found, fresh] = marked_.try_emplace(id, mount.native());
  struct statfs there;
  if (!fresh && (::statfs(found->second.c_str(), &there) != 0 || fs_id(there) != id)) {
    found->second = mount.native();
  }
  return true;
}

int FanotifyWatcher::open_file_system(const FsId& id, OpenFileSystems& open) const {
  if (const auto held = open.find(id); held != open.end()) return held->second.get();
  const auto found = marked_.find(id);
  if (found == marked_.end()) return -1;
  UniqueFd fd(::open(found->second.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct statfs fs;
  // Unmounted from there: the folder there is another file system's, where its handles
  // could name the wrong folder.
  if (fd.valid() && (::fstatfs(fd.get(), &fs) != 0 || fs_id(fs) != id)) fd.reset();
  const int got = fd.get();
  open.emplace(id, std::move(fd));
  return got;
}

void FanotifyWatcher::take_mounts(std::vector<ChangeEvent>& events) {
  if (folders_) folders_->mounts_changed();
  for (const MountFollower::Mount& mount : mounts_.appeared()) {
    // Marked, then walked: its files were there before the mark.
    std::vector<std::filesystem::path> unwatched;
    add_mount(mount.real, unwatched);
    watch_detail::mount_appeared(mount.named, unwatched, events);
  }
  _ignore_folders();
}

Status FanotifyWatcher::read_pending(std::vector<ChangeEvent>& events) {
  OpenFileSystems open;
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
      ++events_read_;
      take(meta,
           std::string_view(buffer + at + meta.metadata_len, meta.event_len - meta.metadata_len),
           open, events);
      at += meta.event_len;
    }
  }
}

void FanotifyWatcher::take(const fanotify_event_metadata& meta, std::string_view info,
                           OpenFileSystems& open, std::vector<ChangeEvent>& events) {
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
  const int mount_fd = open_file_system(FsId{fsid.val[0], fsid.val[1]}, open);
  if (mount_fd < 0) return;
  // The folder the change happened in, found again from its handle; gone already means
  // nothing below it is left to check.
  const UniqueFd folder(::open_by_handle_at(mount_fd, reinterpret_cast<file_handle*>(handle),
                                            O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return;
  char where[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(folder.get());
  const ssize_t length = ::readlink(self.c_str(), where, sizeof where);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof where) return;
  std::string real(where, static_cast<std::size_t>(length));
  if (real == "/") real.clear();
  const std::string path = mounts_.named(real + "/" + name);
  if (path.empty()) return;
  if (meta.mask & FAN_ONDIR) {
    if (meta.mask & (FAN_DELETE | FAN_MOVED_FROM)) {
      events.push_back({ChangeEvent::Kind::removed, path});
    }
    if (meta.mask & (FAN_CREATE | FAN_MOVED_TO)) {
      // Moved out from below an ignored folder, it would stay ignored where it is now.
      if (meta.mask & FAN_MOVED_TO) {
        ignored_.moved_in(folder.get(), name.c_str(), real + "/" + name);
      }
      events.push_back({ChangeEvent::Kind::rescan, path});
    }
    return;
  }
  watch_detail::file_changed(path, meta.mask & (FAN_DELETE | FAN_MOVED_FROM),
                             meta.mask & (FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_ATTRIB),
                             meta.mask & FAN_CREATE, events);
}

}  // namespace quillo
