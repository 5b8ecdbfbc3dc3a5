/*
 * Runs real protection workers over sandbox folders and checks what they detect, print and write
 * to protection.log, then tests the alert log and the last-check table on their own. Time for the
 * workers comes from a clock moved by hand, while their pauses are real and mostly 1 ms, so a test
 * moves the clock and then waits for cycles to end. Detections are counted in memory, echoed on
 * the console and appended to the file, and several tests compare these three with each other.
 * Console output is read after the worker is shut down or, where alerts are raised directly, after
 * the last call.
 */
#include "protection/realtime_protection.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/json_file.h"
#include "platform/line_end.h"
#include "platform/log_tail.h"
#include "protection/alert_log.h"
#include "protection/last_check_table.h"
#include "scan/virus_database.h"
#include "support/sandbox.h"
#include "support/waiting.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::eventually;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The wall clock and the steady clock, which the test moves by hand: together, unless
// the wall clock is set apart.
class FakeClock {
 public:
  NowFn fn() {
    // The function holds a pointer to this clock, so the clock must outlive every protection that
    // was given it.
    return [this] { return TimePoint(std::chrono::milliseconds(ms_.load() + wall_offset_ms_)); };
  }
  std::function<std::chrono::steady_clock::time_point()> steady_fn() {
    // Leaves the wall offset out, so setting the wall time apart never changes a measured
    // interval.
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_)); };
  }
  // Moves both clocks, since the wall time is this value plus its offset. Milliseconds are kept:
  // 1060.5 becomes 1060500.
  void set_seconds(double seconds) { ms_ = static_cast<std::int64_t>(seconds * 1000); }
  // Moves the wall clock alone, as a user setting the time does.
  void set_wall_apart(double seconds) {
    wall_offset_ms_ = static_cast<std::int64_t>(seconds * 1000);
  }

 private:
  // Atomic, because a worker reads the time while the test sets it.
  std::atomic<std::int64_t> ms_{1'700'000'000'000};
  std::atomic<std::int64_t> wall_offset_ms_{0};
};

// Text after the last line break is dropped, so a half-written line is not counted: "a\nb" gives
// only "a". A carriage return before the break stays in the line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Each test gets its own sandbox, clock and database. The protection is a local of the test body,
// so it is gone before the fixture's members that it refers to.
class RealTimeProtectionTest : public ::testing::Test {
 protected:
  RealTimeProtectionTest() {
    CaptureFd quiet;
    db = std::make_unique<VirusDatabase>(box / "data");
    // The base for the times in the tests: a file first checked here is exactly 60 seconds old at
    // 1060.
    clock.set_seconds(1000);
  }
  RealTimeProtectionOptions options(std::vector<fs::path> watched = {}) {
    RealTimeProtectionOptions o;
    // An empty list stands for the downloads folder alone.
    o.watched_directories = watched.empty() ? std::vector<fs::path>{box / "downloads"} : watched;
    o.data_folder = box / "data";
    // Real pauses, which the hand-moved clock does not touch. They are short so that many cycles
    // pass within a test.
    o.cycle_pause = 1ms;
    o.error_pause = 1ms;
    o.now = clock.fn();
    o.steady_now = clock.steady_fn();
    return o;
  }
  // Waits until every cycle that may have begun before now has ended.
  void wait_cycles(const RealTimeProtection& p, std::uint64_t more = 2) {
    // The cycle under way may already have gone past a file the test has just written, so one more
    // end proves nothing. With 5 completed, cycle 6 may be that one, and cycle 7 surely began
    // afterwards.
    const std::uint64_t target = p.cycles_completed() + more;
    ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= target; }));
  }
  std::string alert_log() const { return testing::read_text(box / "data/protection.log"); }

  Sandbox box;
  FakeClock clock;
  std::unique_ptr<VirusDatabase> db;
};

TEST_F(RealTimeProtectionTest, ThreatIsRecordedPrintedAndLoggedAsOneJsonLine) {
  const fs::path threat = box.write(fs::path("downloads") / "worm.exe");
  box.write("downloads/notes.txt");
  CaptureFd out;
  RealTimeProtection p(*db, options());
  EXPECT_FALSE(p.is_monitoring());
  EXPECT_EQ(p.start_monitoring(), (OpResult{true, "实时防护已启动"}));
  // A second start is refused and leaves the first running, while a second stop below gives the
  // same answer as the first.
  EXPECT_EQ(p.start_monitoring(), (OpResult{false, "监控已在运行"}));
  EXPECT_TRUE(p.is_monitoring());
  ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= 1; }));
  EXPECT_EQ(p.stop_monitoring(), (OpResult{true, "实时防护已停止"}));
  EXPECT_EQ(p.stop_monitoring(), (OpResult{true, "实时防护已停止"}));
  p.shutdown();

  EXPECT_EQ(p.detection_count(), 1u);
  const std::vector<ProtectionLogEntry> entries = p.newest_entries(50);
  ASSERT_EQ(entries.size(), 1u);
  const std::string time = format_local_time(clock.fn()(), DISPLAY_TIME_FORMAT);
  EXPECT_EQ(entries[0].path, threat);
  EXPECT_EQ(entries[0].threat, "匹配病毒模式: worm");
  EXPECT_EQ(entries[0].time, time);
  EXPECT_EQ(entries[0].action, "检测到威胁");
  EXPECT_EQ(p.newest_time(), time);

  const std::string printed = out.finish();
  EXPECT_NE(
      printed.find("⚠️ 实时防护警报: " + threat.string() + " - 匹配病毒模式: worm\n"),
      std::string::npos)
      << printed;
  const std::string log = alert_log();
  // Built with the same JSON text rules as the record, so the comparison holds for separators that
  // need escaping.
  const std::string file = Json(utf8_text(threat)).dump();  // a Windows path's \ escaped
  EXPECT_EQ(log, "{\"type\": \"alert\", \"file\": " + file +
                     ", \"reason\": \"匹配病毒模式: worm\", \"time\": \"" + time + "\"}" +
                     std::string(LINE_END));
}

TEST_F(RealTimeProtectionTest, FileIsCheckedAgainOnlyAfterSixtySecondsOrASizeChange) {
  const fs::path threat = box.write("downloads/worm.exe");
  CaptureFd quiet;
  RealTimeProtection p(*db, options());
  ASSERT_TRUE(p.start_monitoring().success);
  wait_cycles(p);
  EXPECT_EQ(p.detection_count(), 1u);

  clock.set_seconds(1060);  // exactly 60 s later: not yet
  wait_cycles(p);
  EXPECT_EQ(p.detection_count(), 1u);

  // 60.5 seconds after the check at 1000, which is past the limit, so the same file is detected a
  // second time.
  clock.set_seconds(1060.5);
  wait_cycles(p);
  EXPECT_EQ(p.detection_count(), 2u);

  // The clock stays at 1060.5, so only the new size can bring the third detection.
  box.write("downloads/worm.exe", "grown");  // new size, same time
  wait_cycles(p);
  EXPECT_EQ(p.detection_count(), 3u);
  // Further cycles at the same time and size add nothing: a size change counts once.
  wait_cycles(p);
  EXPECT_EQ(p.detection_count(), 3u);
}

TEST_F(RealTimeProtectionTest, ClockSetBackDoesNotHoldTheReminders) {
  box.write("downloads/worm.exe");
  CaptureFd quiet;
  RealTimeProtection p(*db, options());
  ASSERT_TRUE(p.start_monitoring().success);
  wait_cycles(p);
  EXPECT_EQ(p.detection_count(), 1u);
  // An hour back on the wall while a minute passes: the reminder comes all the same, and
  // its entry carries the wall time.
  clock.set_wall_apart(-3600);
  // The steady clock is now 61 seconds past the first check, while the wall reads 1061 - 3600 =
  // -2539 seconds. An interval taken from the wall would be negative and the reminder would not
  // come.
  clock.set_seconds(1061);
  wait_cycles(p);
  EXPECT_EQ(p.detection_count(), 2u);
  EXPECT_EQ(p.newest_time(), format_local_time(clock.fn()(), DISPLAY_TIME_FORMAT));
}

// A round's reminders go out in batches: each a whole console line and a whole line of
// protection.log, the two in the same order, every threat once, with the round's time.
TEST_F(RealTimeProtectionTest, ARoundsRemindersAreAllWrittenWholeAndInOrder) {
  constexpr std::size_t THREATS = 2500;  // more than one batch
  for (std::size_t i = 0; i < THREATS; ++i) {
    // The threats are spread over seven folders, d0 to d6, and the running number keeps each name
    // unique.
    box.write("downloads/d" + std::to_string(i % 7) + "/worm_" + std::to_string(i) + ".exe");
  }
  CaptureFd out;
  RealTimeProtection p(*db, options());
  ASSERT_TRUE(p.start_monitoring().success);
  // All first detections must be in before the clock moves. A file first checked at 1061 would not
  // be due for a reminder, and the second round would never reach 5000.
  ASSERT_TRUE(eventually([&] { return p.detection_count() >= THREATS; }));
  clock.set_seconds(1061);
  ASSERT_TRUE(eventually([&] { return p.detection_count() >= 2 * THREATS; }));
  p.shutdown();
  // Read after the shutdown, so a reminder sent twice would show here as more than 5000.
  EXPECT_EQ(p.detection_count(), 2 * THREATS);
  const std::vector<std::string> printed = lines_of(out.finish());
  const std::vector<std::string> logged = lines_of(alert_log());
  // Equal counts also mean that the console got nothing but alerts, one line each.
  ASSERT_EQ(printed.size(), 2 * THREATS);
  ASSERT_EQ(logged.size(), 2 * THREATS);
  const std::string round_time = format_local_time(clock.fn()(), DISPLAY_TIME_FORMAT);
  std::set<std::string> reminded;
  for (std::size_t i = 0; i < 2 * THREATS; ++i) {
    const Result<Json> record = parse_json(logged[i]);
    ASSERT_TRUE(record) << logged[i];
    const std::string file = record.value().at("file");
    ASSERT_EQ(printed[i], "⚠️ 实时防护警报: " + file + " - 匹配病毒模式: worm") << i;
    // The first 2500 records belong to the first walk. Only the later ones carry the reminder
    // round's time and go into the set.
    if (i < THREATS) continue;
    EXPECT_EQ(record.value().at("time"), round_time) << i;
    reminded.insert(file);
  }
  // 2500 reminders were inserted, so a set of 2500 means that no threat was repeated and none left
  // out.
  EXPECT_EQ(reminded.size(), THREATS);
}

TEST_F(RealTimeProtectionTest, DataFolderAndDeepTreesAreWatchedAsTheyShouldBe) {
  // The vault and the signatures inside a watched folder are never alerted.
  box.write("downloads/.quillosecurity/quarantine/20240501_090307_abcdef12_worm.exe");
  box.write("downloads/.quillosecurity/virus_db.json");
  // A threat deeper than a path may be long is still found.
#ifdef _WIN32
  // Past MAX_PATH (260); Wine's own limit is the Unix path's 4096 bytes.
  const int levels = 4;
  // Four folder names of 200 characters make 800, well past this.
  const std::size_t longer_than = 260;
#else
  // 22 names of 200 characters make 4400, past 4096 even before the separators and the sandbox's
  // own path.
  const int levels = 22;
  const std::size_t longer_than = 4096;
#endif
  const fs::path deep =
      testing::write_deep(box / "downloads", levels, std::string(200, 'd'), "deep_worm.exe");

  RealTimeProtectionOptions o = options();
  // Puts the data folder inside the watched one, so the two files written first lie in it. The
  // quarantined name contains "worm" and would otherwise match a virus pattern.
  o.data_folder = box / "downloads/.quillosecurity";
  CaptureFd out;
  RealTimeProtection p(*db, o);
  ASSERT_TRUE(p.start_monitoring().success);
  wait_cycles(p);
  p.shutdown();
  const std::vector<ProtectionLogEntry> entries = p.newest_entries(50);
  // One entry proves both halves: the data folder was passed over and the deep file was reached.
  ASSERT_EQ(entries.size(), 1u) << out.finish();
  EXPECT_EQ(entries[0].path.filename(), "deep_worm.exe");
  EXPECT_GT(entries[0].path.native().size(), longer_than);
}

TEST_F(RealTimeProtectionTest, KeyMetTwiceInOneCycleIsCheckedOnceAndMissingFoldersAreSkipped) {
  box.write("home/downloads/worm.exe");
  CaptureFd quiet;
  // Downloads, a missing folder, the tree holding Downloads again, and an unset APPDATA.
  RealTimeProtection p(
      *db, options({box / "home/downloads", box / "home/desktop", box / "home", fs::path()}));
  ASSERT_TRUE(p.start_monitoring().success);
  wait_cycles(p);
  // The file is met under home/downloads and again under home, but the second meeting finds it
  // just checked. The clock stands still, so later cycles add nothing either.
  EXPECT_EQ(p.detection_count(), 1u);

  // A folder that appears later is walked from the next cycle on.
  box.write("home/desktop/trojan.exe");
  wait_cycles(p);
  EXPECT_EQ(p.detection_count(), 2u);
  EXPECT_EQ(p.newest_entries(1)[0].path, box / "home/desktop/trojan.exe");
}

// A link loop (any user can leave one in a shared folder) is a warning said once a run of
// protection, not a failure said at every walk.
TEST_F(RealTimeProtectionTest, UnreadableStatusDoesNotEndTheCycleAndALinkLoopIsSaidOnceARun) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: symbolic links (Wine makes none)";
#endif
  box.make_folder("a");
  // Listed as files, but their status cannot be read: one as if it vanished, three looping.
  fs::create_symlink(box / "a/gone", box / "a/dangling");
  // A link to itself, and below it two links to each other: neither ever resolves to a file. The
  // first link's target is simply never made.
  fs::create_symlink(box / "a/loop", box / "a/loop");
  fs::create_symlink(box / "a/pong", box / "a/ping");
  fs::create_symlink(box / "a/ping", box / "a/pong");
  // One threat lies beside the bad links and one in the folder listed after them. An error that
  // ended the walk would lose at least the second.
  box.write("a/worm.exe");
  box.write("b/virus.bat");
  CaptureFd out;
  auto o = options({box / "a", box / "b"});
  // The warning callback may run on the worker's thread while the test owns the vector.
  std::mutex warned_mutex;
  std::vector<std::string> warned;  // what goes on to system.log
  o.on_warning = [&](const std::string& line) {
    std::lock_guard lock(warned_mutex);
    warned.push_back(line);
  };
  RealTimeProtection p(*db, o);
  for (int run = 1; run <= 2; ++run) {
    ASSERT_TRUE(p.start_monitoring().success);
    wait_cycles(p, 3);
    p.stop_monitoring();
    // The old worker must be gone before the next run starts, so that the two runs' warnings and
    // detections do not mix.
    ASSERT_TRUE(eventually([&] { return p.live_workers() == 0; }));
  }
  p.shutdown();
  // The clock has not moved between the runs, so the second pair of detections shows that a new
  // run does not hold on to the check times of the last.
  EXPECT_EQ(p.detection_count(), 4u);  // both threats, once a run: no cycle was cut short
  std::map<std::string, int> said;
  std::vector<std::string> said_lines;
  for (const std::string& line : lines_of(out.finish())) {
    // rfind with position 0 tests the start of the line only: no line may begin with the failure
    // mark.
    EXPECT_NE(line.rfind("❌", 0), 0u) << line;
    if (line.rfind(LINK_LOOP_SKIPPED, 0) != 0) continue;
    ++said[line.substr(strlen(LINK_LOOP_SKIPPED))];
    said_lines.push_back(line);
  }
  // The callback gets the very lines that the console shows, in the same order.
  EXPECT_EQ(warned, said_lines);
  const auto in_a = [&](const char* name) { return utf8_text(box / "a" / name); };
  // Two means once in each run, although each run walked at least three cycles. The dangling link
  // is absent, as a target that is not there earns no warning.
  EXPECT_EQ(said,
            (std::map<std::string, int>{{in_a("loop"), 2}, {in_a("ping"), 2}, {in_a("pong"), 2}}));
}

TEST_F(RealTimeProtectionTest, StopDuringThePauseEndsTheWorkerWithoutFurtherChecks) {
  box.write("downloads/worm.exe");
  auto o = options();
  // Far longer than the test waits, so the worker can only end in time if the stop breaks its
  // pause.
  o.cycle_pause = 10min;
  CaptureFd quiet;
  RealTimeProtection p(*db, o);
  ASSERT_TRUE(p.start_monitoring().success);
  ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= 1; }));
  // The threat is now long due again, so one more cycle would raise both counts checked below.
  clock.set_seconds(5000);
  p.stop_monitoring();
  ASSERT_TRUE(eventually([&] { return p.live_workers() == 0; }));
  EXPECT_EQ(p.cycles_completed(), 1u);
  EXPECT_EQ(p.detection_count(), 1u);
}

TEST_F(RealTimeProtectionTest, OnlyARealSwitchIsTold) {
  auto o = options();
  std::vector<bool> told;
  o.on_switched = [&](bool on) { told.push_back(on); };
  CaptureFd quiet;
  RealTimeProtection p(*db, o);
  p.stop_monitoring();  // already off
  ASSERT_TRUE(p.start_monitoring().success);
  ASSERT_FALSE(p.start_monitoring().success);  // already on
  p.stop_monitoring();
  p.stop_monitoring();
  ASSERT_TRUE(p.start_monitoring().success);
  // Shutting down while protection is on counts as switching it off, which gives the last false.
  // The stops while off and the refused start add nothing.
  p.shutdown();
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

TEST_F(RealTimeProtectionTest, StopAndStartWithinThePauseLeaveOneWorkerThatChecksAgain) {
  box.write("downloads/worm.exe");
  auto o = options();
  o.cycle_pause = 10min;
  CaptureFd quiet;
  RealTimeProtection p(*db, o);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(p.start_monitoring().success);
    // The clock never moves, so each round's new detection comes from the fresh start alone: round
    // 2 waits for a count of 2.
    ASSERT_TRUE(eventually([&] { return p.detection_count() == std::uint64_t(round); }));
    // Its first walk done (a walk goes on beside the detection it made): it is in its pause.
    ASSERT_TRUE(eventually([&] { return p.cycles_completed() == std::uint64_t(round); }));
    // The worker of the round before has to be gone too, not just told to stop.
    ASSERT_TRUE(eventually([&] { return p.live_workers() == 1; }));
    p.stop_monitoring();
  }
  ASSERT_TRUE(p.start_monitoring().success);
  ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= 4; }));
  // Gives a leftover worker time to walk once more, which would push the cycles or detections past
  // 4.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(p.live_workers(), 1);
  EXPECT_EQ(p.cycles_completed(), 4u);  // every earlier worker ended in its pause
  EXPECT_EQ(p.detection_count(), 4u);
}

// A save that changes the rules hands them to the running worker, with no stop and start:
// what is excluded now is neither reminded of nor alerted, the rest as before. The same
// rules, or protection off, change nothing.
TEST_F(RealTimeProtectionTest, ChangedRulesAreTakenByTheRunningWorker) {
  box.write("downloads/quiet/worm.exe");
  box.write("downloads/loud/worm.exe");
  ScanRules rules;
  auto o = options();
  // Hands out a copy of the rules as they stand at the call, so the edit below takes effect only
  // through renew_rules().
  o.rules = [&rules] { return rules; };
  std::vector<bool> switched;
  o.on_switched = [&switched](bool on) { switched.push_back(on); };
  CaptureFd quiet;
  RealTimeProtection p(*db, o);
  EXPECT_FALSE(p.renew_rules());  // not running
  ASSERT_TRUE(p.start_monitoring().success);
  ASSERT_TRUE(eventually([&] { return p.detection_count() == 2; }));
  // The rules are equal to those already in use, so the answer is false and nothing is handed
  // over.
  EXPECT_FALSE(p.renew_rules());

  rules.exclusions = PathExclusions({(box / "downloads/quiet").string()});
  EXPECT_TRUE(p.renew_rules());
  wait_cycles(p);
  // The excluded file is written before the loud one, so an alert for it has every chance to show
  // up in the counts that follow.
  box.write("downloads/quiet/worm2.exe");
  const fs::path loud_threat = box.write("downloads/loud/worm2.exe");
  ASSERT_TRUE(eventually([&] { return p.detection_count() == 3; }));
  clock.set_seconds(1100);  // every reminder due
  wait_cycles(p, 4);
  // Three detections so far, and the reminders for worm.exe and worm2.exe in loud make 5. A
  // reminder for quiet/worm.exe would make it 6.
  EXPECT_EQ(p.detection_count(), 5u);  // the two threats left in loud, and nothing in quiet
  // The newest three are the first alert for loud/worm2.exe and the two reminders, all made after
  // the rules changed.
  for (const ProtectionLogEntry& entry : p.newest_entries(3)) {
    EXPECT_EQ(entry.path.parent_path(), box / "downloads/loud");
  }
  // A single true: the rules were taken without protection going off and on.
  EXPECT_EQ(switched, std::vector<bool>{true});
  EXPECT_EQ(p.live_workers(), 1);
  EXPECT_FALSE(p.renew_rules());
}

TEST_F(RealTimeProtectionTest, MemoryKeepsTheNewestEntriesButCountsEveryDetection) {
  for (int i = 0; i < 5; ++i) box.write("downloads/worm" + std::to_string(i) + ".exe");
  auto o = options();
  // Five threats against room for three: memory keeps 3 entries, while the counter and the file
  // both reach 5.
  o.log_capacity = 3;
  CaptureFd quiet;
  RealTimeProtection p(*db, o);
  ASSERT_TRUE(p.start_monitoring().success);
  ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= 1; }));
  p.shutdown();
  EXPECT_EQ(p.detection_count(), 5u);
  EXPECT_EQ(p.newest_entries(50).size(), 3u);
  // Asking for fewer than are kept gives just that many, and asking for 50 gives what there is.
  EXPECT_EQ(p.newest_entries(2).size(), 2u);
  EXPECT_EQ(lines_of(alert_log()).size(), 5u);
  p.clear_protection_log();
  EXPECT_EQ(p.detection_count(), 0u);
  EXPECT_TRUE(p.newest_entries(50).empty());
  EXPECT_EQ(p.newest_time(), std::nullopt);
  EXPECT_EQ(lines_of(alert_log()).size(), 5u);  // the file is not touched
}

TEST_F(RealTimeProtectionTest, AlertThatCannotBeWrittenKeepsTheEntry) {
  box.write("downloads/worm.exe");
  box.write("data_as_file");
  auto o = options();
  // The data folder is a plain file here, so no protection.log can be made under it. The detection
  // must still be kept in memory and the failure printed.
  o.data_folder = box / "data_as_file";
  CaptureFd out;
  RealTimeProtection p(*db, o);
  ASSERT_TRUE(p.start_monitoring().success);
  ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= 1; }));
  p.shutdown();
  EXPECT_EQ(p.detection_count(), 1u);
  EXPECT_NE(out.finish().find("❌ 触发警报失败: "), std::string::npos);
}

TEST_F(RealTimeProtectionTest, ALogThatCannotBeWrittenIsSaidOnceForEachCauseAndAgainWhenItCan) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: FIFOs and symbolic links";
#else
  const fs::path log = box / "data/protection.log";
  fs::create_directories(log.parent_path());
  // A FIFO with no reader would block a plain open for writing, so the append has to refuse it by
  // its kind.
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  RealTimeProtection p(*db, options());
  const fs::path worm = box / "downloads/worm.exe";
  const auto alerts = [&](int count) {
    // Alerts are raised directly and monitoring is never started, so no worker adds lines and the
    // output order is fixed.
    for (int i = 0; i < count; ++i) p.trigger_alert(worm, "匹配病毒模式: worm");
  };
  CaptureFd out;
  alerts(3);
  fs::remove(log);
  fs::create_symlink(box / "outside.log", log);
  alerts(2);
  fs::remove(log);
  alerts(1);
  const std::string alert =
      "⚠️ 实时防护警报: " + worm.string() + " - 匹配病毒模式: worm\n";
  // Three alerts meet the FIFO and two the link. Each cause is said once, after its first alert,
  // and the sixth alert succeeds and reports the 3 + 2 = 5 records that were not written.
  EXPECT_EQ(out.finish(), alert + "❌ 触发警报失败: 不是普通文件\n" + alert + alert + alert +
                              "❌ 触发警报失败: 不是普通文件（符号链接）\n" + alert + alert +
                              "✅ 警报日志已恢复写入，期间未写入 5 条\n");
  // Only the sixth alert is in the file; the five missed ones are not written later.
  EXPECT_EQ(lines_of(alert_log()).size(), 1u);
  // The link's target was never created, so nothing was written through the link.
  EXPECT_FALSE(fs::exists(box / "outside.log"));
#endif
}

struct LineCase {
  const char* label;
  std::string file;
  std::string expected_file;  // what a JSON parser reads back
};

TEST(AlertLog, EveryNameGivesOneLineThatParsesBackToTheRecord) {
  // The names try to break out of their line or their quotes. In the last case the three bytes ff,
  // fe and c3 are not valid UTF-8, and each comes back as one replacement character.
  const LineCase cases[] = {
      {"plain", "/home/u/Downloads/worm.exe", "/home/u/Downloads/worm.exe"},
      {"newline and quotes", "/d/a\"b\n{\"type\": \"alert\"}.exe",
       "/d/a\"b\n{\"type\": \"alert\"}.exe"},
      {"backslashes and tab", "/d/a\\b\tc\r.exe", "/d/a\\b\tc\r.exe"},
      {"control byte", std::string("/d/\x01\x1f.exe"), std::string("/d/\x01\x1f.exe")},
      {"non-ASCII kept", "/d/病毒样本.exe", "/d/病毒样本.exe"},
      {"invalid UTF-8",
       "/d/\xff\xfe"
       "a\xc3.exe",
       "/d/\xEF\xBF\xBD\xEF\xBF\xBD"
       "a\xEF\xBF\xBD.exe"},
  };
  for (const LineCase& c : cases) {
    AlertRecord record;
    record.file = c.file;
    record.reason = "可疑路径: temp";
    record.time = "2024-05-01 09:03:07";
    const std::string line = alert_record_line(record);
    ASSERT_EQ(line.back(), '\n') << c.label;
    // The only line break is the last byte, so a name holding one cannot start a second record.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.label;
    Result<Json> parsed = parse_json(line);
    ASSERT_TRUE(parsed) << c.label << ": " << parsed.error();
    const Json expected = {{"type", "alert"},
                           {"file", c.expected_file},
                           {"reason", "可疑路径: temp"},
                           {"time", "2024-05-01 09:03:07"}};
    EXPECT_EQ(parsed.value(), expected) << c.label;
    // The comparison above does not settle the order of the keys. Sorted by name, "file" would
    // come first, so this checks that the written order survives.
    EXPECT_EQ(parsed.value().begin().key(), "type");
  }
  AlertRecord record{"alert", "/d/病毒.exe", "r", "t"};
  EXPECT_EQ(alert_record_line(record),
            "{\"type\": \"alert\", \"file\": \"/d/病毒.exe\", \"reason\": \"r\", \"time\": \"t\"}" +
                std::string(LINE_END));
}

TEST(AlertLog, LinesEndAsThePlatformsTextFilesDo) {
#ifdef _WIN32
  const std::string expected = "\r\n";
#else
  const std::string expected = "\n";
#endif
  EXPECT_EQ(LINE_END, expected);
  Sandbox box;
  // The name holds a bare carriage return, which must be escaped or it would look like part of a
  // line end.
  const AlertRecord record{"alert", "C:\\Users\\u\\Downloads\\worm\r.exe", "r", "t"};
  const std::string line = alert_record_line(record);
  EXPECT_TRUE(line.ends_with(expected)) << line;
  // The first CR or LF found must be where the line end begins.
  EXPECT_EQ(line.find_first_of("\r\n"), line.size() - expected.size()) << line;
  ASSERT_TRUE(append_alert_record(box / "data", record));
  ASSERT_TRUE(append_alert_record(box / "data", record));
  const std::string log = testing::read_text(box / "data/protection.log");
  // A text-mode stream on Windows would turn the LF of each CR LF into another CR LF and leave a
  // doubled CR.
  EXPECT_EQ(log, line + line);  // written as bytes, no text-mode translation
  // The log's readers see two lines, each the record.
  const Result<LogTail> tail = read_log_tail(box / "data/protection.log");
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(tail.value().total_lines, 2u);
  // On Windows each line still ends in a carriage return here, which JSON takes as white space.
  for (const std::string& read : lines_of(log)) {
    Result<Json> parsed = parse_json(read);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().at("file"), record.file);
  }
}

#ifndef _WIN32
// Runs the append on a thread, so an open() that blocks fails the test instead of hanging
// it: a blocked writer is set free by opening the FIFO for reading.
Status append_within_seconds(const fs::path& data, const AlertRecord& record, bool& blocked) {
  std::promise<Status> done;
  std::future<Status> result = done.get_future();
  std::thread writer([&] { done.set_value(append_alert_record(data, record)); });
  blocked = result.wait_for(10s) != std::future_status::ready;
  if (blocked) {
    // With O_NONBLOCK this open returns at once even without a writer, and having a reader lets
    // the blocked open for writing go on. The reader is closed only after the join, so it stays
    // there until the writer is done.
    const int reader = ::open((data / "protection.log").c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (reader >= 0) ::close(reader);
  } else {
    writer.join();
  }
  return result.get();
}

#endif

TEST(AlertLog, ALogThatIsNoRegularFileIsRefusedAtOnceAndNothingBehindItChanges) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: FIFOs and symbolic links";
#else
  const AlertRecord record{"alert", "/d/worm.exe", "r", "t"};
  // The third case gives the link's target the size of the rotation limit, so that a size check
  // which follows links would try to rotate it.
  const struct {
    const char* label;
    bool fifo;
    std::uintmax_t target_size;  // for a link: its target is "precious" grown to this size
    std::string error;
  } cases[] = {
      {"FIFO", true, 0, "不是普通文件"},
      {"link to a file outside", false, 8, "不是普通文件（符号链接）"},
      {"link to a file past the rotation limit", false, PROTECTION_LOG_LIMIT,
       "不是普通文件（符号链接）"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    const fs::path log = box / "data/protection.log";
    fs::create_directories(log.parent_path());
    const fs::path target = box / "outside/target.log";
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    } else {
      box.write("outside/target.log", "precious");
      // "precious" is 8 bytes, so 8 leaves it as it is and a larger size pads it with zeros.
      fs::resize_file(target, c.target_size);
      fs::create_symlink(target, log);
    }
    bool blocked = false;
    const Status appended = append_within_seconds(box / "data", record, blocked);
    EXPECT_FALSE(blocked) << c.label << ": open() blocked";
    EXPECT_FALSE(appended) << c.label;
    EXPECT_EQ(appended.error(), c.error) << c.label;
    // symlink_status does not follow links, so a log moved aside as a link would be seen even if
    // its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(box / "data/protection.log.1"))) << c.label;
    if (c.fifo) {
      // The refusal must leave the FIFO in place and not put a regular file there instead.
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log))) << c.label;
    } else {
      EXPECT_TRUE(fs::is_symlink(log)) << c.label;
      // An append through the link would change the size, and the first 8 bytes are read to see
      // that nothing was overwritten.
      EXPECT_EQ(fs::file_size(target), c.target_size) << c.label;
      std::ifstream in(target, std::ios::binary);
      std::string head(8, '\0');
      in.read(head.data(), 8);
      EXPECT_EQ(head, "precious") << c.label;
    }
  }
#endif
}

TEST(AlertLog, ALastLineWithoutItsBreakIsEndedBeforeTheNextRecord) {
  const AlertRecord record{"alert", "/d/worm.exe", "r", "t"};
  const std::string line = alert_record_line(record);
  // A break is added only if the log has text and its last byte is not a line feed. The piece cut
  // mid-line thus stays a broken line of its own and the new record remains readable, while CR LF
  // already ends in a line feed and gets nothing.
  const struct {
    const char* label;
    std::optional<std::string> before;  // nullopt: no log yet
    std::string after;
  } cases[] = {
      {"no log", std::nullopt, line},
      {"empty log", "", line},
      {"last line ended", "{\"type\": \"alert\"}\n", "{\"type\": \"alert\"}\n" + line},
      {"cut mid-line", "{\"type\": \"al", "{\"type\": \"al\n" + line},
      {"CR LF ended", "{}\r\n", "{}\r\n" + line},
  };
  for (const auto& c : cases) {
    Sandbox box;
    // Without a value no file is made at all, which is a different case from writing an empty one.
    if (c.before) box.write("data/protection.log", *c.before);
    ASSERT_TRUE(append_alert_record(box / "data", record)) << c.label;
    EXPECT_EQ(testing::read_text(box / "data/protection.log"), c.after) << c.label;
  }
}

TEST(LastCheckTable, KeepsEveryKeyThroughGrowth) {
  LastCheckTable table;
  double at = 0;
  EXPECT_FALSE(table.find(42, at));
  // The first key is 0, so the table has to hold zero as a real key and not take it for an empty
  // place. The value is k itself, so a wrong hit is noticed.
  for (std::uint64_t k = 0; k < 20000; ++k) table.store(k * 7919, static_cast<double>(k));
  EXPECT_EQ(table.size(), 20000u);
  // Every 97th key is looked up, beginning with key 0.
  for (std::uint64_t k = 0; k < 20000; k += 97) {
    ASSERT_TRUE(table.find(k * 7919, at)) << k;
    EXPECT_EQ(at, static_cast<double>(k));
  }
  // 7919 is the key stored for k = 1. Storing it again replaces the value 1 with 5.5 and leaves
  // the size at 20000.
  table.store(7919, 5.5);
  EXPECT_TRUE(table.find(7919, at));
  EXPECT_EQ(at, 5.5);
  EXPECT_EQ(table.size(), 20000u);
  // 3 is no multiple of 7919, so it was never stored, and a full table must still report it as
  // missing.
  EXPECT_FALSE(table.find(3, at));
  // Allows 48 bytes for each key, 960000 in all, including the places that growth leaves empty.
  EXPECT_LE(table.memory_bytes(), 20000u * 48);
  EXPECT_NE(LastCheckTable::hash_key("/a:1"), LastCheckTable::hash_key("/a:2"));
}

}  // namespace
}  // namespace quillo
