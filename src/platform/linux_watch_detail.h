#pragma once

// Inside the platform layer: what the Linux change watchers share.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/change_watcher.h"
#include "platform/native.h"

namespace quillo::watch_detail {

// What the kernel saw happen to a file, not a folder, as the engine hears of it (one
// notification may carry several kinds at once).
void file_changed(const std::filesystem::path& path, bool gone, bool written, bool made,
                  std::vector<ChangeEvent>& events);

// What a watcher reports of a file system mounted at `named` that it has just watched, with
// the parts it could not watch: those are walked every round, the rest is walked now.
void mount_appeared(const std::filesystem::path& named,
                    const std::vector<std::filesystem::path>& unwatched,
                    std::vector<ChangeEvent>& events);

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

}  // namespace quillo::watch_detail
