#pragma once

// A real full disk for tests: a tmpfs of a few pages mounted on a folder of a test's
// sandbox, which a filler file takes up until the kernel answers ENOSPC. The mount is made
// in a mount namespace of the test process's own, so it goes away with the process even
// when the test crashes, and nobody else on the machine sees it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/private_mounts.h"
#include "support/tree_snapshot.h"

namespace quillo::testing {

class TinyVolume {
 public:
  // Mounts a tmpfs of `pages` pages on `folder` (made when missing).
  TinyVolume(std::filesystem::path folder, std::size_t pages)
      : folder_(std::move(folder)), page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    why_not_ = enter_private_mount_namespace();
    if (!why_not_.empty()) return;
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(pages * page_) + ",mode=0755";
    if (::mount("quillo-tiny", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      why_not_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~TinyVolume() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // Unmounts now, as a user ejecting a disk does: refused while anything holds the volume
  // open. Empty when it went, else why not.
  std::string unmount() {
    if (!mounted_) return "not mounted";
    if (::umount2(folder_.c_str(), 0) != 0) return std::string("umount: ") + std::strerror(errno);
    mounted_ = false;
    return {};
  }
  TinyVolume(const TinyVolume&) = delete;
  TinyVolume& operator=(const TinyVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return folder_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return folder_ / relative;
  }
  std::filesystem::path filler() const { return folder_ / "filler.bin"; }
  std::size_t page() const { return page_; }

  // Writes the filler until the volume is full, then gives `room_pages` pages back.
  // Returns the free bytes left, which the caller checks.
  std::uintmax_t fill(std::size_t room_pages = 0) const {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return static_cast<std::uintmax_t>(-1);
    const std::vector<char> block(page_, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    struct stat st;
    ::fstat(fd, &st);
    const off_t room = static_cast<off_t>(room_pages * page_);
    if (::ftruncate(fd, st.st_size > room ? st.st_size - room : 0) != 0) {
      // the free room is checked by the caller
    }
    ::close(fd);
    return free_bytes();
  }
  // Takes the filler away, so the volume has room again.
  void drain() const {
    std::error_code ec;
    std::filesystem::remove(filler(), ec);
  }
  std::uintmax_t free_bytes() const {
    struct statvfs vfs;
    if (::statvfs(folder_.c_str(), &vfs) != 0) return static_cast<std::uintmax_t>(-1);
    return static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
  }

 private:
  std::filesystem::path folder_;
  std::size_t page_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace quillo::testing
