#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/change_watcher.h"
#include "platform/linux_watch_detail.h"
#include "platform/mount_follower.h"
#include "platform/native.h"

namespace quillo {

// One inotify watch per folder of the watched trees, within a budget of watches.
class InotifyWatcher final : public ChangeWatcher {
 public:
  // `follow_mounts`: also watches each file system mounted below the trees later on; off
  // for a watcher inside another one, which follows the mounts and does the waits itself.
  InotifyWatcher(UniqueFd fd, watch_detail::WakeSignal wake, WatchOptions options,
                 bool follow_mounts);

  void add_tree(const std::filesystem::path& root,
                std::vector<std::filesystem::path>& unwatched) override;
  Status wait(std::chrono::milliseconds timeout, std::vector<ChangeEvent>& events) override;
  void wake() override { wake_.signal(); }
  void clear() override;
  std::size_t watch_count() const override { return folders_.size(); }
  std::size_t memory_bytes() const override {
    // Each watch: its path twice (two map nodes) and its identity once.
    return bytes_ + folders_.size() * (2 * 64 + 48);
  }

  // Watches every folder below `folder`, as the walk names it, without taking it for a
  // root of its own.
  void watch_tree(const std::filesystem::path& folder,
                  std::vector<std::filesystem::path>& unwatched);
  int event_fd() const { return fd_.get(); }
  // Takes what the kernel has queued, without waiting.
  Status read_pending(std::vector<ChangeEvent>& events);
  // The mount table changed: the virtual file systems, never watched, are looked up again.
  void mounts_changed();

 private:
  struct Folder {
    std::string path;
    FolderId id;
  };

  void add_folder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& pending,
                  std::vector<std::filesystem::path>& unwatched, bool is_root);
  void forget_path_of(int wd);
  void drop_tree(const std::string& folder);
  void take(const inotify_event& event, std::vector<ChangeEvent>& events);
  void take_mounts(std::vector<ChangeEvent>& events);

  UniqueFd fd_;
  watch_detail::WakeSignal wake_;
  WatchOptions options_;
  std::size_t budget_;
  std::set<dev_t> virtual_devices_;
  std::unordered_map<int, Folder> folders_;
  // Two watches may share a path: a disk mounted on a watched folder hides the folder, whose
  // watch stays until the disk goes.
  std::multimap<std::string, int> by_path_;
  std::set<FolderId> seen_;
  std::size_t bytes_ = 0;
  std::unique_ptr<MountFollower> mounts_;
};

}  // namespace quillo
