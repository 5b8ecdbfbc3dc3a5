// Disks mounted while protection runs: a file system mounted below a watched folder after the
// start is watched as it appears, with both watchers, and one taken away is never kept busy
// by protection and is followed again when it comes back. Each mount is a small tmpfs in a
// mount namespace of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

#include "fault/tiny_volume.h"
#include "platform/change_watcher.h"
#include "protection/protection_round.h"
#include "protection/realtime_protection.h"
#include "scan/virus_database.h"
#include "support/sandbox.h"
#include "support/waiting.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
using testing::TinyVolume;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* LISTED = "EVIL";  // its MD5 is listed
constexpr const char* LISTED_MD5 = "179052c9c6165bf25917781fc5816993";
constexpr std::size_t PAGES = 64;
// A change on a disk mounted a moment ago is alerted as one in the watched folder is: at
// once, not at the next full walk minutes later.
constexpr std::chrono::seconds AT_ONCE{2};

// The mounts are this process's own; made before any thread, so every thread sees them.
std::string why_no_mounts() { return testing::enter_private_mount_namespace(); }

// A watched folder with its database and protection round, watched by one of the watchers.
struct Scene {
  explicit Scene(bool whole_file_systems, std::size_t watch_budget = 0) {
    testing::write_digest_database(box, "data", {LISTED_MD5});
    CaptureFd quiet;
    virus_db = std::make_unique<VirusDatabase>(box / "data");
    box.make_folder("watched");
    options.watched_directories = {box / "watched"};
    options.data_folder = box / "data";
    round = std::make_unique<ProtectionRound>(*virus_db, options, ScanRules{},
                                              [this](const std::vector<Detection>& found) {
                                                for (const Detection& d : found)
                                                  detected.insert(d.path.native());
                                              });
    WatchOptions watch;
    watch.whole_file_systems = whole_file_systems;
    watch.watch_budget = watch_budget;
    auto opened = open_change_watcher(std::move(watch));
    EXPECT_TRUE(opened) << opened.error();
    if (opened) watcher = std::move(opened.value());
  }

  // Takes what the watcher reports until `done` holds; false when that takes longer than
  // AT_ONCE.
  template <class Done>
  bool taken_until(Done done) {
    return testing::eventually(
        [&] {
          std::vector<ChangeEvent> events;
          EXPECT_TRUE(watcher->wait(50ms, events));
          (void)round->take(events, {});
          return done();
        },
        AT_ONCE);
  }
  bool detected_at_once(const fs::path& threat) {
    return taken_until([&] { return detected.count(threat.native()) > 0; });
  }

  Sandbox box;
  std::unique_ptr<VirusDatabase> virus_db;
  RealTimeProtectionOptions options;
  std::unique_ptr<ProtectionRound> round;
  std::unique_ptr<ChangeWatcher> watcher;
  std::set<fs::path::string_type> detected;
};

class LateMounts : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (const std::string why = why_no_mounts(); !why.empty()) {
      GTEST_SKIP() << "mounting is not allowed here (" << why << ")";
    }
  }
};

TEST_P(LateMounts, ADiskMountedAfterTheStartIsWatchedAtOnce) {
  const struct {
    const char* name;
    const char* mount_at;
    bool one_there_before;  // the new disk covers one mounted before the start
  } cases[] = {
      {"below the watched folder", "watched/stick", false},
      {"deep below it", "watched/a/b/stick", false},
      {"on the watched folder itself", "watched", false},
      {"over a disk mounted there before", "watched/stick", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(GetParam());
    ASSERT_TRUE(s.watcher);
    // The mount point is there before the start, so no new folder tells of the disk.
    s.box.make_folder(c.mount_at);
    std::optional<TinyVolume> before;
    if (c.one_there_before) before.emplace(s.box / c.mount_at, PAGES);
    CaptureFd quiet;
    ASSERT_TRUE(s.round->start_watching(*s.watcher, {}));
    TinyVolume stick(s.box / c.mount_at, PAGES);
    ASSERT_TRUE(stick.mounted()) << stick.why_not();
    // Written before the watcher can have seen the mount: found by the walk of the new disk.
    const fs::path first = s.box.write(fs::path(c.mount_at) / "first.exe", LISTED);
    EXPECT_TRUE(s.detected_at_once(first));
    // Written once the disk is followed: reported by its own notification.
    const fs::path later = s.box.write(fs::path(c.mount_at) / "inner/later.exe", LISTED);
    EXPECT_TRUE(s.detected_at_once(later));
  }
}

TEST_P(LateMounts, ADiskTakenAwayIsNotKeptBusyAndIsFollowedWhenItComesBack) {
  Scene s(GetParam());
  ASSERT_TRUE(s.watcher);
  const fs::path place = s.box / "watched/stick";
  auto stick = std::make_unique<TinyVolume>(place, PAGES);
  ASSERT_TRUE(stick->mounted()) << stick->why_not();
  CaptureFd quiet;
  ASSERT_TRUE(s.round->start_watching(*s.watcher, {}));
  const fs::path first = s.box.write("watched/stick/first.exe", LISTED);
  EXPECT_TRUE(s.detected_at_once(first));
  // The user ejects the disk: nothing of protection's may hold it.
  EXPECT_EQ(stick->unmount(), "");
  stick.reset();
  std::vector<ChangeEvent> events;
  EXPECT_TRUE(s.watcher->wait(100ms, events));
  (void)s.round->take(events, {});
  stick = std::make_unique<TinyVolume>(place, PAGES);
  ASSERT_TRUE(stick->mounted()) << stick->why_not();
  const fs::path again = s.box.write("watched/stick/again.exe", LISTED);
  EXPECT_TRUE(s.detected_at_once(again));
  EXPECT_EQ(stick->unmount(), "");
}

TEST_P(LateMounts, ADiskThatCannotBeWatchedIsWalkedEachRound) {
  if (GetParam()) GTEST_SKIP() << "a budget of folder watches";
  Scene s(false, 2);  // the watched folder and the mount point take the whole budget
  s.box.make_folder("watched/stick");
  CaptureFd quiet;
  ASSERT_TRUE(s.round->start_watching(*s.watcher, {}));
  ASSERT_TRUE(s.round->walked_parts().empty());
  TinyVolume stick(s.box / "watched/stick", PAGES);
  ASSERT_TRUE(stick.mounted()) << stick.why_not();
  const fs::path threat = s.box.write("watched/stick/x.exe", LISTED);
  // Handed to the walk of every round, as a file system without notifications is.
  EXPECT_TRUE(s.taken_until([&] { return !s.round->walked_parts().empty(); }));
  EXPECT_EQ(s.round->walked_parts(), std::vector<fs::path>{s.box / "watched/stick"});
  EXPECT_TRUE(s.detected.empty());
  ASSERT_TRUE(s.round->remind({}));
  EXPECT_EQ(s.detected.count(threat.native()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Watchers, LateMounts, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "WholeFileSystems" : "FolderByFolder";
                         });

TEST(LateMountsInRunningProtection, ADiskMountedAfterTheStartIsAlertedWithoutAWalk) {
  if (const std::string why = why_no_mounts(); !why.empty()) {
    GTEST_SKIP() << "mounting is not allowed here (" << why << ")";
  }
  Scene s(true);
  s.options.cycle_pause = 10min;  // no reminder, no walk: only following the mounts can tell
  s.box.make_folder("watched/stick");
  CaptureFd quiet;
  RealTimeProtection protection(*s.virus_db, s.options);
  ASSERT_TRUE(protection.start_monitoring().success);
  ASSERT_TRUE(testing::eventually([&] { return protection.cycles_completed() >= 1; }));
  ASSERT_TRUE(protection.notified());
  TinyVolume stick(s.box / "watched/stick", PAGES);
  ASSERT_TRUE(stick.mounted()) << stick.why_not();
  s.box.write("watched/stick/arrived.exe", LISTED);
  EXPECT_TRUE(testing::eventually([&] { return protection.detection_count() >= 1; }, AT_ONCE));
  protection.shutdown();
}

}  // namespace
}  // namespace quillo
