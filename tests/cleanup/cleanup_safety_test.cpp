// Cleanup where the user's own files and files in use are within reach: a target that is or
// holds the home or data folder is refused and named, and below a target only old, unused
// files and links on the target's own file system go.
#include <gtest/gtest.h>

#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault/tiny_volume.h"
#endif

#include <cstring>
#include <iostream>
#include <optional>

#include "cleanup/cleanup_system.h"
#include "platform/native.h"
#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::InFolder;
using testing::Sandbox;
namespace fs = std::filesystem;

// Well after the files of a test are made: their change and birth times, which a test
// cannot set back, are then older than every age a test gives.
const std::int64_t NOW = static_cast<std::int64_t>(std::time(nullptr)) + 1000 * 86400;
constexpr std::int64_t DAY = 86400;
constexpr std::int64_t LONG_AGO = 70 * DAY;

NowFn fixed_clock() {
  return [] { return TimePoint(std::chrono::seconds(NOW)); };
}

// Sets when a file (a link itself, not its target) was last read and last written.
void set_ages(const fs::path& path, std::int64_t read_ago, std::int64_t written_ago) {
  EXPECT_TRUE(testing::set_file_times(path, NOW - read_ago, NOW - written_ago)) << path;
}

fs::path old_file(const Sandbox& box, const fs::path& relative) {
  const fs::path path = box.write(relative, "old content");
  set_ages(path, LONG_AGO, LONG_AGO);
  return path;
}

using testing::no_trash;

std::string refused(const fs::path& target, const char* reason) {
  return std::string(REFUSED_TARGET_LINE) + utf8_text(target) + "（" + reason + "）";
}

// A home with the program's data folder and a document; every file long past any limit (a
// quarantined file keeps the time it was last written).
struct UserData {
  UserData(const Sandbox& box, const fs::path& home_relative)
      : home(box / home_relative), data(home / DATA_FOLDER_NAME) {
    for (const char* name :
         {".quillosecurity/quarantine/20240101_120000_report.pdf",
          ".quillosecurity/quarantine/quarantine.json", ".quillosecurity/settings.json",
          ".quillosecurity/virus_db.json", "Documents/thesis.odt"}) {
      precious.push_back(old_file(box, home_relative / name));
    }
  }
  KeptFolders kept() const { return {home, data, {}}; }
  void expect_all_kept() const {
    for (const fs::path& file : precious) EXPECT_TRUE(fs::exists(file)) << file;
  }

  fs::path home;
  fs::path data;
  std::vector<fs::path> precious;
};

struct DangerousTemp {
  const char* name;
  const char* home;     // relative to the sandbox
  const char* temp;     // the value of TEMP; relative to the sandbox when it begins with '@'
  bool run_in_home;     // started from the home folder
  const char* reason;   // why TEMP is refused; null when it is cleaned around the home
  bool shared = false;  // TEMP is one of the temporary folders every user shares
};

TEST(CleanupSafety, OneKeyCleanupKeepsTheDataFolderAndDocumentsWhenTempReachesThem) {
  const DangerousTemp cases[] = {
      {"TEMP is the home", "home", "@home", false, "是主目录或其上级目录"},
      {"TEMP is . started from the home", "home", ".", true, "不是绝对路径"},
      {"home below a temp folder", "shared/guest-1", "@shared", false, "是主目录或其上级目录"},
      // A guest session: the shared temporary folder is cleaned, the home and data kept.
      {"home below the shared temp folder", "shared/guest-1", "@shared", false, nullptr, true},
      {"TEMP is the home below the shared one", "shared/guest-1", "@shared/guest-1", false,
       "是主目录或其上级目录", true},
  };
  for (const DangerousTemp& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const UserData user(box, c.home);
    const fs::path unrelated = old_file(box, "tmp_users/old.tmp");
    const fs::path temp = c.temp[0] == '@' ? box / (c.temp + 1) : fs::path(c.temp);
    KeptFolders kept = user.kept();
    if (c.shared) kept.shared_temp = {box / "shared"};
    const fs::path shared_old = old_file(box, "shared/old.tmp");
    const CleanupSystem cleanup({{CLEANUP_TEMP, {temp, box / "tmp_users"}}, {CLEANUP_CACHE, {}}},
                                no_trash(box), fixed_clock(), kept);
    std::optional<InFolder> in_home;
    if (c.run_in_home) in_home.emplace(user.home);
    const FullCleanupResult full = cleanup.full_cleanup(7);
    in_home.reset();

    EXPECT_TRUE(full.success) << full.message;
    ASSERT_TRUE(full.results[0].second);
    const CleanupResult& temp_run = *full.results[0].second;
    const bool around = c.reason == nullptr;
    EXPECT_EQ(temp_run.deleted, around ? 2 : 1);
    EXPECT_EQ(temp_run.failed, 0);
    EXPECT_EQ(temp_run.errors, around ? std::vector<std::string>{}
                                      : std::vector<std::string>{refused(temp, c.reason)});
    user.expect_all_kept();
    EXPECT_FALSE(fs::exists(unrelated));
    EXPECT_EQ(fs::exists(shared_old), !around);
  }
}

TEST(CleanupSafety, TargetsAtOrAboveTheHomeOrInTheDataFolderAreRefusedByNameAndIdentity) {
  Sandbox box;
  const UserData user(box, "people/u");
  const bool links = testing::makes_symlinks(box.path());
  if (links) fs::create_directory_symlink(box / "people", box / "via");
  const std::pair<fs::path, const char*> cases[] = {
      {".", "不是绝对路径"},
      {"cache/chromium", "不是绝对路径"},
      {box.path().root_path(), "是根目录"},
      {user.home, "是主目录或其上级目录"},
      {user.home.string() + "/", "是主目录或其上级目录"},
      {user.home / "../u/.", "是主目录或其上级目录"},
      {box / "people", "是主目录或其上级目录"},
      {box.path(), "是主目录或其上级目录"},
      {box / "via/u", "是主目录或其上级目录"},  // the home under another name
      {user.data, "是数据目录或其上级目录"},
      {user.data / "quarantine", "位于数据目录中"},
      {user.data / "settings.json", "位于数据目录中"},  // a file target goes at any age
      {box / "via/u/.quillosecurity/quarantine", "位于数据目录中"},
  };
  for (const auto& [target, reason] : cases) {
    SCOPED_TRACE(target.string());
    if (!links && utf8_text(target).find("via") != std::string::npos) continue;
    const CleanupSystem cleanup({{CLEANUP_TEMP, {target}}}, no_trash(box), fixed_clock(),
                                user.kept());
    const Result<CleanupResult> result = cleanup.cleanup_temp_files();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().deleted, 0);
    EXPECT_EQ(result.value().failed, 0);
    EXPECT_EQ(result.value().errors, std::vector<std::string>{refused(target, reason)});
    EXPECT_TRUE(CleanupSystem::is_refused_target_line(result.value().errors.at(0)));
  }
  user.expect_all_kept();
  EXPECT_FALSE(CleanupSystem::is_refused_target_line("Permission denied: /tmp/x"));

#ifndef _WIN32
  // A bind mount of the home is the home.
  if (const std::string why = testing::enter_private_mount_namespace(); !why.empty()) {
    GTEST_SKIP() << "no bind mount of the home (" << why << ")";
  }
  const fs::path bound = box.make_folder("bound_home");
  if (::mount(user.home.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  const CleanupSystem cleanup({{CLEANUP_TEMP, {bound}}}, no_trash(box), fixed_clock(), user.kept());
  const Result<CleanupResult> result = cleanup.cleanup_temp_files();
  ::umount2(bound.c_str(), MNT_DETACH);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().errors,
            std::vector<std::string>{refused(bound, "是主目录或其上级目录")});
  user.expect_all_kept();
#endif
}

#ifdef _WIN32
// A file that another program holds open without sharing is in use; one read lately is too.
TEST(CleanupSafety, OnlyOldFilesNoProgramHoldsGo) {
  Sandbox box;
  const fs::path t = box / "t";
  const fs::path old = old_file(box, "t/old.txt");
  const fs::path read_lately = old_file(box, "t/read_lately.txt");
  set_ages(read_lately, 60, LONG_AGO);
  const fs::path held = old_file(box, "t/held.lock");
  const fs::path held_target = old_file(box, "held.pid");
  std::vector<HANDLE> handles;
  for (const fs::path& file : {held, held_target}) {
    handles.push_back(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE) << file;
  }
  for (const char* category : {CLEANUP_TEMP, CLEANUP_CACHE, CLEANUP_LOGS}) {
    SCOPED_TRACE(category);
    const fs::path fresh = old_file(box, "t/old_too.txt");
    const CleanupSystem cleanup({{category, {t, held_target}}}, no_trash(box), fixed_clock(),
                                {box / "home", box / "home" / DATA_FOLDER_NAME, {}});
    const Result<CleanupResult> result = cleanup.cleanup_category(category);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().failed, 0);
    EXPECT_TRUE(result.value().errors.empty());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(fresh));
    for (const fs::path& file : {read_lately, held, held_target}) {
      EXPECT_TRUE(fs::exists(file)) << file;
    }
  }
  for (const HANDLE handle : handles) CloseHandle(handle);
}

TEST(CleanupSafety, FilesInUseByLocksSocketsFifosAndMountsStay) {
  QUILLO_LINUX_ONLY("POSIX locks, sockets, FIFOs and mounts below a target");
}
#else

// Holds a POSIX record lock on a file from a child process, since this process's own record
// locks never conflict with its own probe.
class ChildLock {
 public:
  explicit ChildLock(const fs::path& file) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(file.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char answer = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      char c;
      if (::write(ready[1], &answer, 1) != 1 || ::read(release[0], &c, 1) < 0) _exit(1);
      _exit(0);  // at the end of the parent's pipe
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 'n';
    locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~ChildLock() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

bool make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Undoes the mounts of a test before its sandbox goes.
struct Mounts {
  ~Mounts() {
    for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  bool add(const char* source, const fs::path& point, const char* type, unsigned long flags) {
    fs::create_directories(point);
    if (::mount(source, point.c_str(), type, flags, nullptr) != 0) return false;
    points.push_back(point);
    return true;
  }
  std::vector<fs::path> points;
};

class FilesInUse : public ::testing::TestWithParam<const char*> {};

TEST_P(FilesInUse, OnlyOldUnusedFilesAndLinksOnTheTargetsOwnVolumeGo) {
  Sandbox box;
  const fs::path t = box / "t";
  const fs::path old = old_file(box, "t/old.txt");
  const fs::path outside = old_file(box, "outside/target.txt");
  fs::create_symlink(outside, t / "link_out");
  set_ages(t / "link_out", LONG_AGO, LONG_AGO);

  // Written long ago, read a minute ago.
  const fs::path read_lately = old_file(box, "t/read_lately.txt");
  set_ages(read_lately, 60, LONG_AGO);
  const fs::path socket = box.make_folder("t/.X11-unix") / "X0";
  ASSERT_TRUE(make_socket(socket)) << std::strerror(errno);
  set_ages(socket, LONG_AGO, LONG_AGO);
  const fs::path fifo = t / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_ages(fifo, LONG_AGO, LONG_AGO);
  const fs::path x_lock = old_file(box, "t/.X0-lock");
  const int x_lock_fd = ::open(x_lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(x_lock_fd, LOCK_EX), 0);
  const fs::path ofd_locked = old_file(box, "t/ofd.lock");
  const int ofd_fd = ::open(ofd_locked.c_str(), O_RDWR | O_CLOEXEC);
  struct flock ofd_lock {};
  ofd_lock.l_type = F_RDLCK;
  ofd_lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(ofd_fd, F_OFD_SETLK, &ofd_lock), 0) << std::strerror(errno);
  const fs::path posix_locked = old_file(box, "t/posix.lock");
  const ChildLock child_lock(posix_locked);
  ASSERT_TRUE(child_lock.locked());
  // A target that is a file goes at any age, but not while it is locked.
  const fs::path locked_target = old_file(box, "held.pid");
  const int target_fd = ::open(locked_target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(target_fd, LOCK_SH), 0);
  std::vector<fs::path> kept = {read_lately, socket,       fifo,          x_lock,
                                ofd_locked,  posix_locked, locked_target, outside};

  // Another volume and a bind mount below the target, where the machine lets the test mount.
  Mounts mounts;
  if (const std::string why = testing::enter_private_mount_namespace(); !why.empty()) {
    std::cout << "[   SKIP   ] mounts below the target: " << why << std::endl;
  } else if (!mounts.add("quillo-stick", t / "usbstick", "tmpfs", MS_NOSUID | MS_NODEV) ||
             !mounts.add(box.make_folder("elsewhere").c_str(), t / "bound", nullptr, MS_BIND)) {
    std::cout << "[   SKIP   ] mounts below the target: " << std::strerror(errno) << std::endl;
  } else {
    kept.push_back(old_file(box, "t/usbstick/photo.jpg"));
    kept.push_back(old_file(box, "t/bound/kept.txt"));
  }

  const CleanupSystem cleanup({{GetParam(), {t, locked_target}}}, no_trash(box), fixed_clock(),
                              {box / "home", box / "home" / DATA_FOLDER_NAME, {}});
  const Result<CleanupResult> result = cleanup.cleanup_category(GetParam());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().deleted, 2);
  EXPECT_EQ(result.value().space_freed,
            static_cast<std::int64_t>(std::string("old content").size() + outside.string().size()));
  EXPECT_EQ(result.value().failed, 0);
  EXPECT_TRUE(result.value().errors.empty());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "link_out")));
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << file;
  for (const int fd : {x_lock_fd, ofd_fd, target_fd}) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(EveryCategory, FilesInUse,
                         ::testing::Values(CLEANUP_TEMP, CLEANUP_CACHE, CLEANUP_LOGS));
#endif

}  // namespace
}  // namespace quillo
