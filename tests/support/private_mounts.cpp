/*
 * Covers folders of the machine with throwaway volumes and builds ext4 images whose files carry a
 * chosen age. A PrivateMounts object first enters the private mount namespace, then mounts a tmpfs
 * or a loop image over one folder after another, checks that each mount really took, and keeps the
 * list in mounted_ so that uncover() can undo it. Failure travels as text: an empty string means
 * success, and the first reason found stops the work. The system's own tools do the formatting,
 * the dating and the loop mounts, through run_quietly().
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace quillo::testing {
namespace {

namespace fs = std::filesystem;

constexpr long TMPFS_MAGIC_NUMBER = 0x01021994;

// Reads errno, so call it straight after the system call that failed, before another call can
// overwrite it.
std::string failure(const std::string& what, const fs::path& folder) {
  return what + " " + folder.string() + ": " + std::strerror(errno);
}

// Runs a program of the system with its output dropped; true when it ended with 0.
bool run_quietly(std::vector<std::string> argv, const fs::path& input = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    // Without an input file the child reads /dev/null, so a tool that asks a question gets end of
    // file instead of waiting on the test's terminal.
    const int in = input.empty() ? null : ::open(input.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const char* path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* const env[] = {const_cast<char*>(path), nullptr};
    ::execvpe(args[0], args.data(), env);
    // Reached only when the exec failed. _exit skips the exit handlers and the buffered output
    // copied from the test process, and 127 makes the parent return false.
    _exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Whether the folder is now on another device than it was, and for a tmpfs an empty one:
// ours, not the real folder.
bool freshly_covered(const fs::path& folder, dev_t before, bool tmpfs) {
  struct statfs vfs;
  struct stat st;
  if (::statfs(folder.c_str(), &vfs) != 0 || ::stat(folder.c_str(), &st) != 0) return false;
  // The same device number as before the mount means the path still leads to the real folder.
  if (st.st_dev == before) return false;
  if (!tmpfs) return true;
  std::error_code ec;
  return static_cast<long>(vfs.f_type) == TMPFS_MAGIC_NUMBER && fs::is_empty(folder, ec) && !ec;
}

}  // namespace

const std::string& enter_private_mount_namespace() {
  // A static local is initialised once per process, so a second call neither unshares again nor
  // retries after a failure: it returns the stored reason.
  static const std::string why_not = []() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // Without this, a mount made here would show in the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mount --make-rprivate /: ") + std::strerror(errno);
    }
    return {};
  }();
  return why_not;
}

std::string make_aged_volume(const fs::path& image, const fs::path& contents, std::int64_t time) {
  std::error_code ec;
  // An image left from an earlier run goes first; a missing one is no error here, so ec is not
  // looked at.
  fs::remove(image, ec);
  if (!run_quietly({"mkfs.ext4", "-q", "-F", "-d", contents.string(), image.string(), "16M"})) {
    return "mkfs.ext4 -d failed (is e2fsprogs installed?)";
  }
  // debugfs reads its commands from a file: four times for every entry below the root.
  const fs::path commands = image.string() + ".debugfs";
  {
    // The inner block closes the stream, and so flushes the commands, before debugfs opens the
    // file.
    std::ofstream out(commands);
    const std::string at = " @" + std::to_string(time) + "\n";
    for (auto it = fs::recursive_directory_iterator(contents, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // For contents/a/b.txt and time 86400 the first line is: set_inode_field "/a/b.txt" atime
      // @86400. The quotes keep a name with spaces in one piece.
      const std::string inside = "\"/" + it->path().lexically_relative(contents).string() + "\"";
      for (const char* field : {"atime", "mtime", "ctime", "crtime"}) {
        out << "set_inode_field " << inside << " " << field << at;
      }
    }
    if (ec || !out) return "cannot list " + contents.string() + ": " + ec.message();
  }
  const bool set = run_quietly({"debugfs", "-w", "-f", commands.string(), image.string()});
  fs::remove(commands, ec);
  return set ? std::string() : "debugfs failed (is e2fsprogs installed?)";
}

PrivateMounts::PrivateMounts(const std::vector<fs::path>& folders)
    : PrivateMounts([&] {
        std::vector<Cover> covers;
        for (const fs::path& folder : folders) covers.push_back({folder});
        return covers;
      }()) {}

PrivateMounts::PrivateMounts(std::vector<Cover> covers) {
  why_not_ = enter_private_mount_namespace();
  if (!why_not_.empty()) return;
  for (const Cover& cover : covers) {
    const fs::path& folder = cover.folder;
    struct stat st;
    // lstat does not follow a symbolic link, so a link is refused instead of having its target
    // covered. st.st_dev is also the "before" value for freshly_covered().
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      why_not_ = "not a folder here: " + folder.string();
      break;
    }
    const bool tmpfs = cover.image.empty();
    if (tmpfs) {
      if (::mount("quillo-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                  "size=64m,mode=1777") != 0) {
        why_not_ = failure("mount -t tmpfs", folder);
        break;
      }
    } else if (!run_quietly(
                   {"mount", "-o", "loop,nosuid,nodev", cover.image.string(), folder.string()})) {
      why_not_ = "mount -o loop " + cover.image.string() + " " + folder.string() +
                 " failed (no loop devices here?)";
      break;
    }
    // Recorded before the check, so that uncover() also takes down a mount that fails it.
    mounted_.push_back(folder);
    if (!freshly_covered(folder, st.st_dev, tmpfs)) {
      why_not_ = "not covered by a volume of the test's own: " + folder.string();
      break;
    }
  }
  if (!why_not_.empty()) uncover();
}

PrivateMounts::~PrivateMounts() { uncover(); }

void PrivateMounts::uncover() {
  // Backwards, since a later mount may lie on or below an earlier one. MNT_DETACH lets go of a
  // volume that is still in use, and clearing the list makes a second call do nothing.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
    ::umount2(it->c_str(), MNT_DETACH);
  }
  mounted_.clear();
}

}  // namespace quillo::testing
