// The Linux change watchers: with the privilege for it, one fanotify mark per file system of
// the watched trees; otherwise, and for a file system that cannot be marked, one inotify
// watch per folder. Both follow the mount table for file systems mounted later.
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/change_watcher.h"
#include "platform/fanotify_watcher.h"
#include "platform/inotify_watcher.h"
#include "platform/linux_watch_detail.h"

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

}  // namespace

namespace watch_detail {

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

void mount_appeared(const std::filesystem::path& named,
                    const std::vector<std::filesystem::path>& unwatched,
                    std::vector<ChangeEvent>& events) {
  bool walked_each_round = false;
  for (const std::filesystem::path& part : unwatched) {
    events.push_back({ChangeEvent::Kind::unwatched, part});
    if (part == named) walked_each_round = true;
  }
  // A network or FUSE mount is walked at the walk's pace only, never twice at once.
  if (!walked_each_round) events.push_back({ChangeEvent::Kind::rescan, named});
}

}  // namespace watch_detail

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
    watch_detail::WakeSignal wake = watch_detail::WakeSignal::open();
    if (fan.valid() && wake.valid()) {
      return std::unique_ptr<ChangeWatcher>(
          std::make_unique<FanotifyWatcher>(std::move(fan), std::move(wake), std::move(options)));
    }
  }
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return Result<std::unique_ptr<ChangeWatcher>>::from_errno(errno);
  watch_detail::WakeSignal wake = watch_detail::WakeSignal::open();
  if (!wake.valid()) return Result<std::unique_ptr<ChangeWatcher>>::from_errno(errno);
  return std::unique_ptr<ChangeWatcher>(
      std::make_unique<InotifyWatcher>(std::move(fd), std::move(wake), std::move(options), true));
}

}  // namespace quillo
