// Protection driven by change notifications against protection by the walk: the same
// detections for the same trace, lost notifications made good, and unwatched parts walked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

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
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* LISTED = "EVIL";  // its MD5 is listed; "GOOD" is the same size
constexpr const char* LISTED_MD5 = "179052c9c6165bf25917781fc5816993";

using Alerts = std::multimap<fs::path::string_type, std::string>;

#ifdef _WIN32
// Wine hands a change on through its server: a drain waits this long for the last of it.
constexpr auto SETTLE = 500ms;
#else
constexpr auto SETTLE = 0ms;
#endif

// Each case runs with both watchers: whole file systems (where this process may: as root)
// and folder by folder.
class ChangeDriven : public ::testing::TestWithParam<bool> {
 protected:
  ChangeDriven() {
    testing::write_digest_database(box, "data", {LISTED_MD5});
    CaptureFd quiet;
    virus_db = std::make_unique<VirusDatabase>(box / "data");
    box.make_folder("watched");
    box.make_folder("outside");
    options.watched_directories = {box / "watched"};
    options.data_folder = box / "data";
    options.steady_now = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds_.load()));
    };
  }

  void SetUp() override {
#ifdef _WIN32
    if (GetParam()) GTEST_SKIP() << "needs Linux: fanotify marks whole file systems";
#endif
  }

  std::unique_ptr<ProtectionRound> round(Alerts& into, ScanRules rules = {}) {
    return std::make_unique<ProtectionRound>(*virus_db, options, std::move(rules),
                                             [&into](const std::vector<Detection>& made) {
                                               for (const Detection& d : made)
                                                 into.emplace(d.path.native(), d.reason);
                                             });
  }
  std::unique_ptr<ChangeWatcher> watcher(std::size_t budget = 0) {
    WatchOptions watch;
    watch.watch_budget = budget;
    watch.whole_file_systems = GetParam();
    auto opened = open_change_watcher(std::move(watch));
    EXPECT_TRUE(opened) << opened.error();
    return std::move(opened.value());
  }
  // Takes every change reported so far; true when some were lost.
  static bool drain(ChangeWatcher& w, ProtectionRound& r) {
    bool lost = false;
    for (;;) {
      std::vector<ChangeEvent> events;
      EXPECT_TRUE(w.wait(SETTLE, events));
      if (events.empty()) return lost;
      if (r.take(events, {})) lost = true;
    }
  }
  void advance(int seconds) { seconds_ += seconds; }

  Sandbox box;
  std::unique_ptr<VirusDatabase> virus_db;
  RealTimeProtectionOptions options;
  std::atomic<long> seconds_{100000};
};

TEST_P(ChangeDriven, TraceGivesTheSameDetectionsAsTheWalk) {
  box.write("watched/tool.exe", "GOOD");
  box.write("watched/grow.exe", "EVI");
  box.write("watched/startup/kept.txt", "old");  // a threat by its path, left in place
  Alerts walked, notified;
  auto walk = round(walked);
  auto notify = round(notified);
  auto w = watcher();
  CaptureFd quiet;
  ASSERT_TRUE(walk->walk_cycle({}));
  ASSERT_TRUE(notify->start_watching(*w, {}));
  ASSERT_EQ(walked, notified);

  const fs::path watched = box / "watched";
  const auto rewrite = [](const fs::path& file, const std::string& content, bool append) {
    std::ofstream out(file, append ? std::ios::app : std::ios::trunc);
    out << content;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> trace = {
      {"a new threat", [&] { box.write("watched/new.exe", LISTED); }},
      {"a new clean file", [&] { box.write("watched/notes.txt", "notes"); }},
      {"a file that grows into a threat", [&] { rewrite(watched / "grow.exe", "L", true); }},
      {"a same-size rewrite", [&] { rewrite(watched / "tool.exe", LISTED, false); }},
      {"a rename into the watched folder",
       [&] {
         box.write("outside/moved.exe", LISTED);
         fs::rename(box / "outside/moved.exe", watched / "moved.exe");
       }},
      {"a delete", [&] { fs::remove(watched / "new.exe"); }},
      {"a minute", [] {}},
      {"two minutes", [] {}},
      {"three minutes", [] {}},
      {"a folder made and filled",
       [&] {
         box.write("watched/sub/deeper/late.exe", LISTED);
         box.write("watched/sub/clean.txt", "clean");
       }},
      {"a file into that folder", [&] { box.write("watched/sub/deeper/later.exe", LISTED); }},
  };
  std::size_t total = 0;
  for (const auto& [name, change] : trace) {
    walked.clear();
    notified.clear();
    change();
    advance(61);  // each step is a minute: the walk checks everything again
    ASSERT_TRUE(walk->walk_cycle({}));
    EXPECT_FALSE(drain(*w, *notify));
    ASSERT_TRUE(notify->remind({}));
    EXPECT_EQ(walked, notified) << name;
    total += notified.size();
  }
  // The trace did detect: the threat left in place every minute, the rewrite, the rename
  // and the late folder's files among them.
  EXPECT_GE(total, 30u);
  EXPECT_EQ(notified.count((watched / "tool.exe").native()), 1u);
  EXPECT_EQ(notified.count((watched / "sub" / "deeper" / "later.exe").native()), 1u);
  EXPECT_EQ(notified.count((watched / "new.exe").native()), 0u);
}

TEST_P(ChangeDriven, SecondsAfterAChangeNothingIsDetectedTwice) {
  Alerts notified;
  auto notify = round(notified);
  auto w = watcher();
  CaptureFd quiet;
  ASSERT_TRUE(notify->start_watching(*w, {}));
  box.write("watched/a.exe", LISTED);
  drain(*w, *notify);
  advance(5);
  {
    std::ofstream again(box / "watched/a.exe", std::ios::trunc);
    again << LISTED;  // the same threat closed again within its minute
  }
  drain(*w, *notify);
  ASSERT_TRUE(notify->remind({}));
  EXPECT_EQ(notified.size(), 1u);
  advance(56);  // 61 seconds after the check: detected again from its verdict
  ASSERT_TRUE(notify->remind({}));
  EXPECT_EQ(notified.size(), 2u);
}

TEST_P(ChangeDriven, AThreatWrittenOverAndOverIsReportedOnceARound) {
  options.cycle_pause = 5s;
  Alerts notified;
  auto notify = round(notified);
  auto w = watcher();
  CaptureFd quiet;
  ASSERT_TRUE(notify->start_watching(*w, {}));
  const fs::path log = box.write("watched/startup/trace.log", "1");  // a threat by its path
  drain(*w, *notify);
  ASSERT_EQ(notified.size(), 1u);
  for (int i = 0; i < 10; ++i) {
    std::ofstream(log, std::ios::app) << "more";  // a new size, and a new key, each time
    drain(*w, *notify);
  }
  EXPECT_EQ(notified.size(), 1u);  // all within the round of the first check
  ASSERT_TRUE(notify->remind({}));
  EXPECT_EQ(notified.size(), 2u);  // the next round checks it again, at its new size
  ASSERT_TRUE(notify->remind({}));
  EXPECT_EQ(notified.size(), 2u);
}

TEST_P(ChangeDriven, LostNotificationsAreMadeGoodByAWalkOfWhatWasNotSeen) {
#ifdef _WIN32
  // More records than one 64 KiB read holds, each file giving two or three.
  const std::size_t queue = 1500;
#else
  std::size_t queue = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
#endif
  box.make_folder("watched/burst");
  Alerts notified;
  auto notify = round(notified);
  auto w = watcher();
  CaptureFd quiet;
  ASSERT_TRUE(notify->start_watching(*w, {}));
  // Each new file gives at least one notification, so this many overflow the queue.
  const std::size_t files = queue + queue / 8;
  const fs::path burst = box / "watched" / "burst";
  std::vector<fs::path> threats;
  for (std::size_t i = 0; i < files; ++i) {
    if (i % (files / 5) == files / 10) {
      threats.push_back(box.write(burst / ("t" + std::to_string(i) + ".exe"), LISTED));
    } else {
      box.write(burst / ("f" + std::to_string(i) + ".txt"), "x");
    }
  }
  ASSERT_EQ(threats.size(), 5u);
  ASSERT_TRUE(drain(*w, *notify)) << "the burst did not overflow the queue";
  ASSERT_TRUE(notify->reconcile({}));
  for (const fs::path& threat : threats) EXPECT_EQ(notified.count(threat.native()), 1u) << threat;
  EXPECT_EQ(notified.size(), threats.size());
  // Watching again after the overflow: a later change is reported as before.
  box.write(burst / "after.exe", LISTED);
  EXPECT_FALSE(drain(*w, *notify));
  EXPECT_EQ(notified.count((burst / "after.exe").native()), 1u);
#ifndef _WIN32  // there the figure holds the room kept for pending records, which varies
  // Watching again costs what watching did: the watches given up are no longer counted.
  const std::size_t watcher_bytes = w->memory_bytes();
  ASSERT_TRUE(notify->reconcile({}));
  EXPECT_EQ(w->memory_bytes(), watcher_bytes);
#endif
}

TEST_P(ChangeDriven, FoldersOverTheWatchBudgetAreWalkedEachCycle) {
  if (GetParam()) GTEST_SKIP() << "a budget of folder watches";
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: a budget of inotify watches, one per folder";
#endif
  for (const char* folder : {"a", "b", "c"}) box.make_folder(std::string("watched/") + folder);
  Alerts notified;
  auto notify = round(notified);
  auto w = watcher(2);
  CaptureFd quiet;
  ASSERT_TRUE(notify->start_watching(*w, {}));
  EXPECT_EQ(w->watch_count(), 2u);
  EXPECT_EQ(notify->walked_parts().size(), 2u);
  for (const char* folder : {"a", "b", "c"}) {
    box.write(std::string("watched/") + folder + "/x.exe", LISTED);
  }
  drain(*w, *notify);
  ASSERT_TRUE(notify->remind({}));
  EXPECT_EQ(notified.size(), 3u);
  for (const char* folder : {"a", "b", "c"}) {
    EXPECT_EQ(notified.count((box / "watched" / folder / "x.exe").native()), 1u) << folder;
  }
}

TEST_P(ChangeDriven, AWatchedFolderThatIsALinkIsWatchedButNoLinkBelowIt) {
  if (GetParam()) GTEST_SKIP() << "counts folder watches";
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: symbolic links (Wine makes none)";
#endif
  box.make_folder("real/inner");
  box.make_folder("elsewhere");
  fs::create_directory_symlink(box / "real", box / "linked");
  fs::create_directory_symlink(box / "elsewhere", box / "real/inner/away");
  options.watched_directories = {box / "linked"};
  Alerts notified;
  auto notify = round(notified);
  auto w = watcher();
  CaptureFd quiet;
  ASSERT_TRUE(notify->start_watching(*w, {}));
  EXPECT_EQ(w->watch_count(), 2u);  // the linked folder and inner, not what "away" leads to
  EXPECT_TRUE(notify->walked_parts().empty());
  box.write("real/inner/x.exe", LISTED);
  box.write("elsewhere/y.exe", LISTED);
  drain(*w, *notify);
  EXPECT_EQ(notified,
            (Alerts{{(box / "linked/inner/x.exe").native(), "已知病毒 (MD5: 179052c9)"}}));
}

// A link loop made while protection watches is said once, as a warning, however often the
// changes and the walks meet it again.
TEST_P(ChangeDriven, ALinkLoopIsSaidOnceAndIsNoFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: symbolic links (Wine makes none)";
#endif
  Alerts notified;
  auto notify = round(notified);
  auto w = watcher();
  CaptureFd out;
  ASSERT_TRUE(notify->start_watching(*w, {}));
  const fs::path loop = box / "watched/loop";
  fs::create_symlink(loop, loop);
  box.write("watched/x.exe", LISTED);
  drain(*w, *notify);
  advance(61);
  ASSERT_TRUE(notify->remind({}));
  ASSERT_TRUE(notify->reconcile({}));
  drain(*w, *notify);
  const std::string printed = out.finish();
  EXPECT_EQ(printed.find("❌"), std::string::npos) << printed;
  const std::string said = LINK_LOOP_SKIPPED + utf8_text(loop) + "\n";
  const std::size_t first = printed.find(said);
  EXPECT_NE(first, std::string::npos) << printed;
  EXPECT_EQ(printed.find(said, first + 1), std::string::npos) << printed;
  EXPECT_GE(notified.count((box / "watched/x.exe").native()), 1u);
}

TEST_P(ChangeDriven, RunningProtectionDetectsAChangeWithoutWalkingAgain) {
#ifndef _WIN32  // Windows has one watcher, run in the folder-by-folder case
  if (!GetParam()) GTEST_SKIP() << "the program's own choice of watcher";
#endif
  options.cycle_pause = 10min;  // no reminder, no walk: only the notification can tell
  options.steady_now = std::chrono::steady_clock::now;
  CaptureFd quiet;
  RealTimeProtection protection(*virus_db, options);
  ASSERT_TRUE(protection.start_monitoring().success);
  ASSERT_TRUE(testing::eventually([&] { return protection.cycles_completed() >= 1; }));
  EXPECT_TRUE(protection.notified());
  EXPECT_EQ(protection.detection_count(), 0u);
  box.write("watched/later/arrived.exe", LISTED);
  ASSERT_TRUE(testing::eventually([&] { return protection.detection_count() == 1; }));
  EXPECT_EQ(protection.cycles_completed(), 1u);
  const auto stop_started = std::chrono::steady_clock::now();
  protection.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, 1s);
}

TEST_P(ChangeDriven, ARemovableVolumeIsWalkedWhenPluggedInAndEachCycleUntilTakenAway) {
  std::vector<fs::path> plugged;
  options.removable_volumes = [&plugged] { return plugged; };
  const fs::path stick = box / "stick";
  const fs::path inner = box / "watched" / "media" / "inner";
  box.write("stick/autorun.exe", LISTED);
  box.write("watched/media/inner/evil.exe", LISTED);
  Alerts notified;
  auto notify = round(notified);
  auto w = watcher();
  CaptureFd out;
  ASSERT_TRUE(notify->start_watching(*w, {}));
  ASSERT_EQ(notified.size(), 1u);  // the watched folder's own threat
  notified.clear();

  // Plugged in: the one outside the watched folders is walked at once; the one below them
  // is the watcher's, as a mount there would be.
  plugged = {stick, inner};
  ASSERT_TRUE(notify->remind({}));
  EXPECT_EQ(notified.count((stick / "autorun.exe").native()), 1u);
  EXPECT_EQ(notify->walked_volumes(), std::vector<fs::path>{stick});
  EXPECT_EQ(notified.size(), 1u);

  // Not watched, so the system may eject it; what is written there is found by the next cycle.
  box.write("stick/later.exe", LISTED);
  EXPECT_FALSE(drain(*w, *notify));
  ASSERT_TRUE(notify->remind({}));
  EXPECT_EQ(notified.count((stick / "later.exe").native()), 1u);

  // Taken away: forgotten, threats included, and no longer walked.
  plugged.clear();
  ASSERT_TRUE(notify->remind({}));
  EXPECT_TRUE(notify->walked_volumes().empty());
  box.write("stick/after.exe", LISTED);
  advance(61);
  notified.clear();
  ASSERT_TRUE(notify->remind({}));
  EXPECT_EQ(notified.count((stick / "after.exe").native()), 0u);
  EXPECT_EQ(notified.count((stick / "autorun.exe").native()), 0u);
  const std::string said = out.finish();
  EXPECT_NE(said.find("🔌 发现移动存储设备，实时防护将检查其中的文件: " + utf8_text(stick)),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("🔌 移动存储设备已移除: " + utf8_text(stick)), std::string::npos);
}

TEST_P(ChangeDriven, VolumesNotToBeFollowedAreLeftAloneWhereverTheyAppear) {
  const fs::path stick = box / "watched" / "media" / "stick";
  const fs::path drive = box / "drive";
  options.removable_volume_folders = {box / "watched" / "media"};
  options.removable_volumes = [&] { return std::vector<fs::path>{stick, drive}; };
  box.write("watched/media/stick/a.exe", LISTED);
  box.write("drive/b.exe", LISTED);
  box.write("watched/home/c.exe", LISTED);
  for (const bool follow : {true, false}) {
    ScanRules rules;
    rules.removable_volumes = follow;
    Alerts walked, notified;
    auto walk = round(walked, rules);
    auto notify = round(notified, rules);
    auto w = watcher();
    CaptureFd quiet;
    ASSERT_TRUE(walk->walk_cycle({}));
    ASSERT_TRUE(notify->start_watching(*w, {}));
    box.write("watched/media/stick/new.exe", LISTED);
    EXPECT_FALSE(drain(*w, *notify));
    EXPECT_EQ(walked.count((stick / "a.exe").native()), follow ? 1u : 0u) << follow;
    EXPECT_EQ(walked.count((drive / "b.exe").native()), follow ? 1u : 0u) << follow;
    EXPECT_EQ(walked.count((box / "watched/home/c.exe").native()), 1u) << follow;
    EXPECT_EQ(notified.count((stick / "new.exe").native()), follow ? 1u : 0u) << follow;
    fs::remove(stick / "new.exe");
  }
}

INSTANTIATE_TEST_SUITE_P(Watchers, ChangeDriven, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "WholeFileSystems" : "FolderByFolder";
                         });

TEST(FileSystemNotifies, NetworkAndFuseFileSystemsAreWalked) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: statfs file system types";
#endif
  const std::pair<long, bool> types[] = {
      {0xEF53, true},       // ext4
      {0x01021994, true},   // tmpfs
      {0x794C7630, true},   // overlayfs
      {0x6969, false},      // NFS
      {0xFF534D42, false},  // CIFS
      {0x65735546, false},  // FUSE
  };
  for (const auto& [type, notifies] : types)
    EXPECT_EQ(file_system_notifies(type), notifies) << type;
}

}  // namespace
}  // namespace quillo
