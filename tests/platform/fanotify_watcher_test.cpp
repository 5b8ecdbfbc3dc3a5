// The whole-file-system watcher and the folders it asks the kernel to leave out: writes
// below an ignored folder, however deep, never reach the program.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/change_watcher.h"
#include "platform/fanotify_watcher.h"
#include "platform/path_names.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ignore marks that cover a folder's entries came with Linux 6.0.
bool kernel_ignores_folders() {
  utsname name;
  int major = 0;
  int minor = 0;
  return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
         major >= 6;
}

// The whole-file-system watcher of `box`/watched, or nothing, saying why.
std::unique_ptr<FanotifyWatcher> watch(const Sandbox& box, WatchOptions options,
                                       std::string& why_not) {
  if (!kernel_ignores_folders()) {
    why_not = "needs Linux 6.0 or later for ignore marks";
    return nullptr;
  }
  Result<std::unique_ptr<ChangeWatcher>> opened = open_change_watcher(std::move(options));
  if (!opened) {
    why_not = opened.error();
    return nullptr;
  }
  if (dynamic_cast<FanotifyWatcher*>(opened.value().get()) == nullptr) {
    why_not = "fanotify is not open to this process (needs root)";
    return nullptr;
  }
  std::unique_ptr<FanotifyWatcher> watcher(static_cast<FanotifyWatcher*>(opened.value().release()));
  std::vector<fs::path> unwatched;
  watcher->add_tree(box / "watched", unwatched);
  EXPECT_TRUE(unwatched.empty());
  return watcher;
}

struct Seen {
  std::size_t below = 0;          // changes reported below the folder looked at
  std::uint64_t events_read = 0;  // events the kernel delivered meanwhile, anyone's
};

// Writes 100 files into `folder` and 100 into `folder`/deep, then one in `watched`, and
// takes every change up to the last one's. The kernel queues events in order: once the
// last one's is read, so are all of the first writes'.
Seen write_and_watch(const Sandbox& box, FanotifyWatcher& watcher, const fs::path& folder) {
  const std::uint64_t before = watcher.events_read();
  for (int i = 0; i < 100; ++i) {
    box.write(folder / ("file" + std::to_string(i)), "x");
    box.write(folder / "deep" / ("file" + std::to_string(i)), "x");
  }
  const fs::path last = box.write("watched/last", "x");
  Seen seen;
  bool last_seen = false;
  // Bounded only so that a watcher that lost the event ends the test.
  for (int wait = 0; wait < 600 && !last_seen; ++wait) {
    std::vector<ChangeEvent> events;
    EXPECT_TRUE(watcher.wait(100ms, events));
    for (const ChangeEvent& event : events) {
      if (lies_below(event.path.native(), (box / folder).native())) ++seen.below;
      if (event.path == last) last_seen = true;
    }
  }
  EXPECT_TRUE(last_seen);
  seen.events_read = watcher.events_read() - before;
  return seen;
}

TEST(FanotifyWatcher, WritesBelowAnIgnoredFolderAreNotDeliveredAtAll) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "ignored" : "not ignored");
    Sandbox box;
    box.make_folder("watched/excluded/deep");
    WatchOptions options;
    if (ignored) options.ignore_folders = {box / "watched/excluded"};
    std::string why_not;
    const std::unique_ptr<FanotifyWatcher> watcher = watch(box, std::move(options), why_not);
    if (!watcher) GTEST_SKIP() << why_not;
    const Seen seen = write_and_watch(box, *watcher, "watched/excluded");
    if (ignored) {
      // Other programs' writes on the same file system may come all the same; none below.
      EXPECT_EQ(seen.below, 0u);
    } else {
      EXPECT_GE(seen.below, 200u);
      EXPECT_GE(seen.events_read, 200u);
    }
  }
}

// A mark stays with its folder: one moved out from below the ignored folder is reported
// again, whether the move was read, or lost (thrown away by a clear, as after an overflow).
TEST(FanotifyWatcher, AFolderMovedOutOfAnIgnoredFolderIsReportedAgain) {
  for (const bool move_read : {true, false}) {
    SCOPED_TRACE(move_read ? "move read" : "move lost");
    Sandbox box;
    box.make_folder("watched/excluded/moved/deep");
    WatchOptions options;
    options.ignore_folders = {box / "watched/excluded"};
    std::string why_not;
    const std::unique_ptr<FanotifyWatcher> watcher = watch(box, std::move(options), why_not);
    if (!watcher) GTEST_SKIP() << why_not;
    fs::rename(box / "watched/excluded/moved", box / "watched/moved");
    if (move_read) {
      bool rescan = false;
      for (int wait = 0; wait < 600 && !rescan; ++wait) {
        std::vector<ChangeEvent> events;
        EXPECT_TRUE(watcher->wait(100ms, events));
        for (const ChangeEvent& event : events) {
          rescan = rescan ||
                   (event.kind == ChangeEvent::Kind::rescan && event.path == box / "watched/moved");
        }
      }
      ASSERT_TRUE(rescan);
    } else {
      watcher->clear();
      std::vector<fs::path> unwatched;
      watcher->add_tree(box / "watched", unwatched);
    }
    EXPECT_GE(write_and_watch(box, *watcher, "watched/moved").below, 200u);
  }
}

// After a clear the folders are marked again, those made below them since included; an
// ignored folder given by a link is ignored where the link leads.
TEST(FanotifyWatcher, IgnoredFoldersAreMarkedAgainAfterAClear) {
  Sandbox box;
  box.make_folder("watched/excluded");
  fs::create_directory_symlink(box / "watched/excluded", box / "link");
  WatchOptions options;
  options.ignore_folders = {box / "link"};
  std::string why_not;
  const std::unique_ptr<FanotifyWatcher> watcher = watch(box, std::move(options), why_not);
  if (!watcher) GTEST_SKIP() << why_not;
  box.make_folder("watched/excluded/later/deep");
  watcher->clear();
  std::vector<fs::path> unwatched;
  watcher->add_tree(box / "watched", unwatched);
  EXPECT_EQ(write_and_watch(box, *watcher, "watched/excluded/later").below, 0u);
}

// An ignore mark is the folder's wherever it is seen: a watched folder that is also seen
// through a bind mount below an ignored folder, or is itself given as the ignored folder
// through one, keeps its events. Mounting needs privileges the machine may not give.
TEST(FanotifyWatcher, AWatchedFolderSeenThroughABindMountIsNotIgnored) {
  struct Case {
    const char* name;
    const char* bound_at;  // where the watched folder is bind-mounted
    const char* ignored;
  };
  const Case cases[] = {
      {"below the ignored folder", "watched/excluded/bound", "watched/excluded"},
      {"as the ignored folder", "alias", "alias"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.make_folder("watched/excluded");
    box.make_folder("watched/other/deep");
    box.make_folder(c.bound_at);
    if (::mount((box / "watched/other").c_str(), (box / c.bound_at).c_str(), nullptr, MS_BIND,
                nullptr) != 0) {
      GTEST_SKIP() << "cannot bind-mount here (needs CAP_SYS_ADMIN)";
    }
    WatchOptions options;
    options.ignore_folders = {box / c.ignored};
    std::string why_not;
    std::unique_ptr<FanotifyWatcher> watcher = watch(box, std::move(options), why_not);
    if (watcher) {
      EXPECT_GE(write_and_watch(box, *watcher, "watched/other").below, 200u);
      watcher.reset();
    }
    ::umount2((box / c.bound_at).c_str(), MNT_DETACH);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
  }
}

}  // namespace
}  // namespace quillo
