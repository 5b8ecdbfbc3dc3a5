#pragma once

#include <sys/fanotify.h>
#include <sys/vfs.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/change_watcher.h"
#include "platform/fanotify_ignore_marks.h"
#include "platform/inotify_watcher.h"
#include "platform/linux_watch_detail.h"
#include "platform/mount_follower.h"
#include "platform/native.h"

namespace quillo {

// One fanotify mark per file system of the watched trees: the kernel reports every change
// on them by folder handle and name, so nothing is added as folders appear and no budget
// runs out. A file system that cannot be marked is watched folder by folder instead. The
// folders to ignore are marked for the kernel to leave out where it can.
class FanotifyWatcher final : public ChangeWatcher {
 public:
  FanotifyWatcher(UniqueFd fd, watch_detail::WakeSignal wake, WatchOptions options);

  void add_tree(const std::filesystem::path& root,
                std::vector<std::filesystem::path>& unwatched) override;
  Status wait(std::chrono::milliseconds timeout, std::vector<ChangeEvent>& events) override;
  void wake() override { wake_.signal(); }
  void clear() override;
  std::size_t watch_count() const override {
    return marked_.size() + (folders_ ? folders_->watch_count() : 0);
  }
  std::size_t memory_bytes() const override {
    return marked_.size() * 64 + (folders_ ? folders_->memory_bytes() : 0);
  }
  // The events read from the kernel so far (those a clear() throws away unread aside).
  std::uint64_t events_read() const { return events_read_; }

 private:
  using FsId = std::pair<int, int>;
  // The file systems of the events being read, each open once for the whole read.
  using OpenFileSystems = std::map<FsId, UniqueFd>;

  InotifyWatcher& folders();
  void _ignore_folders();
  void add_mount(const std::filesystem::path& mount, std::vector<std::filesystem::path>& unwatched);
  bool mark(const std::filesystem::path& mount, const struct statfs& fs);
  int open_file_system(const FsId& id, OpenFileSystems& open) const;
  void take_mounts(std::vector<ChangeEvent>& events);
  Status read_pending(std::vector<ChangeEvent>& events);
  void take(const fanotify_event_metadata& meta, std::string_view info, OpenFileSystems& open,
            std::vector<ChangeEvent>& events);

  UniqueFd fd_;
  watch_detail::WakeSignal wake_;
  WatchOptions options_;
  MountFollower mounts_;
  // Where each marked file system was found. No folder of it is held open between reads,
  // so that the user can still unmount it.
  std::map<FsId, std::string> marked_;
  std::unique_ptr<InotifyWatcher> folders_;
  FanotifyIgnoreMarks ignored_;
  std::uint64_t events_read_ = 0;
};

}  // namespace quillo
