/*
 * Drives ScanSchedule with a clock the tests own, so weeks of schedule pass in a loop without real
 * waiting. The fixture fixes the time zone and gives each schedule a sandbox folder for its state
 * file; the schedule reads the fixture's `now_` through a lambda, and `run_until` moves that clock
 * on, polls, and collects the moments at which a run was decided. A test sets `now_`, and any
 * earlier state file, before it makes the schedule, because starting already compares the two. It
 * then steps or jumps the clock and checks run times, printed lines or the state file.
 */
#include "scan/scan_schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/json_file.h"
#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::read_text;
using testing::Sandbox;
namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Central European time with its DST rule, so weekdays and clock changes are fixed. The C
// runtime of Windows reads no rule with dates and changes the clock on its own dates instead,
// which agree with these from April to October.
#ifdef _WIN32
constexpr const char* CET_RULE = "CET-1CEST";
#else
// The sign follows POSIX, so CET-1 means one hour ahead of UTC. Summer time starts on the last
// Sunday of March at 02:00, the default hour, and ends on the last Sunday of October at 03:00; in
// 2026 these are March 29 and October 25.
constexpr const char* CET_RULE = "CET-1CEST,M3.5.0,M10.5.0/3";
#endif

class ScanScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before TZ is overwritten, since the pointer from getenv
    // may not survive a change of the environment.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    testing::set_environment("TZ", CET_RULE);
    // Makes the C runtime take up the new TZ now; not every local time function is bound to reread
    // it by itself.
    tzset();
  }
  void TearDown() override {
    // An empty optional means TZ was not set at all. That differs from TZ set to an empty text, so
    // the variable is removed rather than set to "".
    if (saved_tz_) {
      testing::set_environment("TZ", *saved_tz_);
    } else {
      testing::unset_environment("TZ");
    }
    tzset();
  }

  // A local time that exists once.
  static TimePoint local(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0: June 2026 becomes 126 and 5.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime work out summer time from the zone's rule. With 0, 03:00 in June would be taken
    // as 03:00 CET, which is 04:00 CEST, and each summer moment would be an hour late.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(mktime(&tm));
  }
  // The zone's name by its clock change, as the C runtime of Windows cuts TZ's names short.
  static std::string shown(TimePoint moment) {
    const bool summer = local_calendar(std::chrono::system_clock::to_time_t(moment)).tm_isdst > 0;
    return format_local_time(moment, "%Y-%m-%d %H:%M ") + (summer ? "CEST" : "CET");
  }

  std::unique_ptr<ScanSchedule> start(const std::string& schedule = "daily",
                                      const std::string& time = "03:00") {
    // The lambda holds the fixture's pointer and reads `now_` at each call, so later changes to
    // `now_` reach the schedule at once, and two schedules in one test share the same clock.
    auto made = std::make_unique<ScanSchedule>(box_.path(), [this] { return now_; });
    made->configure(schedule, time);
    return made;
  }
  // Leaves the file an earlier run of the program would have left, so call it before `start`. The
  // ASSERT in it ends only this helper on failure, not the test that called it.
  void write_state(TimePoint settled) {
    Json state = Json::object();
    state["settled_until"] =
        static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(settled));
    state["last_scan"] = "";
    ASSERT_TRUE(write_json_file(state_file(), state));
  }
  fs::path state_file() const { return state_file_of(box_); }
  // Takes the sandbox as an argument for the tests that make a new one for each case instead of
  // using `box_`.
  static fs::path state_file_of(const Sandbox& box) {
    return box.path() / SCAN_SCHEDULE_STATE_FILE;
  }

  // Moves the clock on in steps up to `until`, polling at each; returns the moments of the runs.
  std::vector<TimePoint> run_until(ScanSchedule& schedule, TimePoint until,
                                   seconds step = seconds(10), bool scanning = false) {
    std::vector<TimePoint> runs;
    // The clock moves before each poll, so the moment on entry is not polled, and the last poll
    // may lie past `until` by less than one step. From 03:00:00 to 03:00:05 in steps of ten
    // seconds there is one poll, at 03:00:10. The moments returned are those of the polls, so a
    // step has to land on the due time for an exact match.
    while (now_ < until) {
      now_ += step;
      if (schedule.poll(scanning) == ScanSchedule::Decision::run) runs.push_back(now_);
    }
    return runs;
  }

  Sandbox box_;
  TimePoint now_;
  std::optional<std::string> saved_tz_;
};

TEST_F(ScanScheduleTest, SettingsTextsAreReadOrTurnTheScheduleOff) {
  struct Case {
    const char* schedule;
    const char* time;
    // Empty both for "never" and for texts that cannot be read; `problem` tells the two apart.
    // With "never" the time is not judged, so "garbage" raises no problem.
    std::optional<ScheduleRule> rule;
    bool problem;
  };
  const Case cases[] = {
      {"daily", "03:00", ScheduleRule{ScheduleKind::daily, 3, 0}, false},
      {"weekly", "23:59", ScheduleRule{ScheduleKind::weekly, 23, 59}, false},
      {"monthly", "00:00", ScheduleRule{ScheduleKind::monthly, 0, 0}, false},
      {"never", "03:00", std::nullopt, false},
      {"never", "garbage", std::nullopt, false},
      {"daily", "25:00", std::nullopt, true},
      {"daily", "03:60", std::nullopt, true},
      {"daily", "3pm", std::nullopt, true},
      {"daily", "300", std::nullopt, true},
      {"daily", "3:00", std::nullopt, true},
      {"daily", "03:00 ", std::nullopt, true},
      {"daily", "", std::nullopt, true},
      {"hourly", "03:00", std::nullopt, true},
      {"Daily", "03:00", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const ParsedSchedule parsed = parse_schedule(c.schedule, c.time);
    EXPECT_EQ(parsed.rule, c.rule) << c.schedule << " " << c.time;
    EXPECT_EQ(!parsed.problem.empty(), c.problem) << c.schedule << " " << c.time;
  }
}

TEST_F(ScanScheduleTest, AnInvalidTimeTurnsTheScheduleOffWithOneLine) {
  now_ = local(2026, 6, 10, 2, 0);
  // Capturing begins before `start`, because the first warning is printed while the schedule is
  // being configured.
  CaptureFd out;
  auto schedule = start("daily", "25:00");
  schedule->configure("daily", "25:00");  // saved again unchanged
  // Passes 03:00 on three days, June 10, 11 and 12, with no run.
  EXPECT_TRUE(run_until(*schedule, local(2026, 6, 12, 4, 0), minutes(1)).empty());
  schedule->configure("hourly", "03:00");
  const std::string lines = out.finish();
  // The whole output is compared, so a second line for the unchanged settings, or one from
  // polling, would fail here.
  EXPECT_EQ(lines,
            "⚠️ 定时扫描已关闭: 扫描时间 \"25:00\" 不是有效的时间 (HH:MM)\n"
            "⚠️ 定时扫描已关闭: 定时扫描设置 \"hourly\" 无法识别\n");
  EXPECT_FALSE(schedule->rule());
}

TEST_F(ScanScheduleTest, FirstStartCountsNothingAsMissedAndRunsAtTheNextTime) {
  now_ = local(2026, 6, 10, 10, 0);
  auto schedule = start();
  // The first start already writes the file, which gives a later start a moment to count missed
  // runs from.
  EXPECT_TRUE(fs::exists(state_file()));
  const auto runs = run_until(*schedule, local(2026, 6, 11, 4, 0));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(shown(runs[0]), "2026-06-11 03:00 CEST");
}

TEST_F(ScanScheduleTest, MissedRunsStartOnceTwoMinutesAfterTheStart) {
  // Five seconds past the run of June 1, so that one counts as done; those of June 2 to 10 are the
  // nine missed.
  write_state(local(2026, 6, 1, 3, 0, 5));  // nine runs missed since
  now_ = local(2026, 6, 10, 10, 0);
  const TimePoint started = now_;
  auto schedule = start();
  EXPECT_EQ(schedule->poll(false), ScanSchedule::Decision::none);
  // Steps of one second, so that the two minutes can be checked exactly. The nine missed runs give
  // one run at 10:02, and the next day's comes at its normal time.
  auto runs = run_until(*schedule, local(2026, 6, 11, 4, 0), seconds(1));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], started + minutes(2));
  EXPECT_EQ(shown(runs[1]), "2026-06-11 03:00 CEST");
}

TEST_F(ScanScheduleTest, ARunDueWithinTheDelayStandsForTheMissedOnes) {
  write_state(local(2026, 6, 1, 3, 0));
  // The delay would end at 03:01, but the day's own run is due at 03:00. That run covers the
  // missed ones, and nothing follows at 03:01.
  now_ = local(2026, 6, 10, 2, 59);
  auto schedule = start();
  const auto runs = run_until(*schedule, local(2026, 6, 10, 23, 0), seconds(1));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(shown(runs[0]), "2026-06-10 03:00 CEST");
}

TEST_F(ScanScheduleTest, ARunDueWhileAScanIsRunningIsSkippedNotKept) {
  now_ = local(2026, 6, 10, 2, 0);
  auto schedule = start();
  CaptureFd out;
  // A scan is reported as running at every poll here, 31 of them from 03:00:00 to 03:05:00, yet
  // only one line about the skipped run is expected.
  EXPECT_TRUE(run_until(*schedule, local(2026, 6, 10, 3, 5), seconds(10), true).empty());
  EXPECT_TRUE(run_until(*schedule, local(2026, 6, 10, 23, 0)).empty());
  EXPECT_EQ(out.finish(), "⚠️ 定时扫描已跳过: 已有扫描在进行中\n");
  // Nor is it made up at the next start.
  auto later = std::make_unique<ScanSchedule>(box_.path(), [this] { return now_; });
  // This schedule reads the state left in the same folder. The skipped run must be recorded there
  // as settled, or it would be made up two minutes after this start.
  later->configure("daily", "03:00");
  const auto runs = run_until(*later, local(2026, 6, 11, 4, 0));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(shown(runs[0]), "2026-06-11 03:00 CEST");
}

TEST_F(ScanScheduleTest, WeeklyRunsOnMondaysAndMonthlyOnTheFirst) {
  struct Case {
    const char* schedule;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {"weekly",
       {"2026-06-15 21:30 CEST", "2026-06-22 21:30 CEST", "2026-06-29 21:30 CEST",
        "2026-07-06 21:30 CEST", "2026-07-13 21:30 CEST", "2026-07-20 21:30 CEST"}},
      {"monthly", {"2026-07-01 21:30 CEST"}},
      {"daily", {}},  // filled below: every day
  };
  for (const Case& c : cases) {
    // Each case has its own folder; otherwise it would start from the state the case before it
    // left in July.
    Sandbox box;
    now_ = local(2026, 6, 10, 12, 0);  // a Wednesday
    ScanSchedule schedule(box.path(), [this] { return now_; });
    schedule.configure(c.schedule, "21:30");
    std::vector<std::string> runs;
    for (const TimePoint run : run_until(schedule, local(2026, 7, 21, 0, 0), minutes(1))) {
      runs.push_back(shown(run));
    }
    if (std::string(c.schedule) == "daily") {
      // 21 days from June 10 to 30 and 20 from July 1 to 20; the loop ends at midnight, before the
      // run of July 21.
      EXPECT_EQ(runs.size(), 41u);
    } else {
      EXPECT_EQ(runs, c.runs) << c.schedule;
    }
  }
}

TEST_F(ScanScheduleTest, ClockChangesGiveExactlyOneRunPerDay) {
  QUILLO_LINUX_ONLY("a zone with clock changes on given dates (TZ rules with dates)");
  struct Case {
    const char* time;
    int month;
    int day;  // the day of the change: 23 hours in March, 25 in October
    const char* on_the_day;
  };
  // A time the clock skips keeps the instant it would have had in winter time: 02:30 CET is 01:30
  // UTC, shown as 03:30 CEST. Likewise 02:00 becomes 03:00 CEST.
  const Case cases[] = {
      {"02:30", 3, 29, "2026-03-29 03:30 CEST"},  // skipped by the clock
      {"02:00", 3, 29, "2026-03-29 03:00 CEST"},  {"03:00", 3, 29, "2026-03-29 03:00 CEST"},
      {"02:30", 10, 25, "2026-10-25 02:30 CEST"},  // comes twice: the first
      {"02:00", 10, 25, "2026-10-25 02:00 CEST"}, {"03:00", 10, 25, "2026-10-25 03:00 CET"},
      {"23:30", 10, 25, "2026-10-25 23:30 CET"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    // Noon to noon over four days holds four runs for every time listed: 02:30 falls on the last
    // four dates, 23:30 on the first four.
    now_ = local(2026, c.month, c.day - 2, 12, 0);
    ScanSchedule schedule(box.path(), [this] { return now_; });
    schedule.configure("daily", c.time);
    std::map<std::string, std::vector<std::string>> by_day;
    for (const TimePoint run : run_until(schedule, local(2026, c.month, c.day + 2, 12, 0))) {
      by_day[format_local_time(run, "%Y-%m-%d")].push_back(shown(run));
    }
    // The number of days catches a day without a run, and the loop after it a day with two.
    ASSERT_EQ(by_day.size(), 4u) << c.time << " " << c.month;
    for (const auto& [day, runs] : by_day) EXPECT_EQ(runs.size(), 1u) << day << " " << c.time;
    const std::string key = format_local_time(local(2026, c.month, c.day, 12, 0), "%Y-%m-%d");
    ASSERT_EQ(by_day[key].size(), 1u);
    EXPECT_EQ(by_day[key][0], c.on_the_day);
  }
}

TEST_F(ScanScheduleTest, AClockSetBackDoesNotRepeatARun) {
  now_ = local(2026, 6, 10, 2, 0);
  auto schedule = start();
  EXPECT_EQ(run_until(*schedule, local(2026, 6, 10, 3, 30)).size(), 1u);
  // Puts the clock before 03:00 again after that day's run, so the same local time is passed a
  // second time.
  now_ = local(2026, 6, 10, 2, 0);
  EXPECT_TRUE(run_until(*schedule, local(2026, 6, 10, 23, 0)).empty());
}

TEST_F(ScanScheduleTest, AClockSetForwardAndBackKeepsTheDailyRuns) {
  // Started while the clock was a month ahead, then set right: the next runs come on time.
  struct Case {
    bool start_ahead;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    Sandbox box;
    now_ = c.start_ahead ? local(2026, 7, 10, 2, 0) : local(2026, 6, 10, 2, 0);
    ScanSchedule schedule(box.path(), [this] { return now_; });
    schedule.configure("daily", "03:00");
    if (!c.start_ahead) {
      now_ = local(2026, 7, 10, 2, 0);  // the clock jumps a month ahead
    }
    // The jump ahead makes up the run it passed over, then the day's own.
    EXPECT_EQ(run_until(schedule, local(2026, 7, 10, 3, 30)).size(), c.start_ahead ? 1u : 2u);
    now_ = local(2026, 6, 10, 2, 57);  // and is set right
    // The first poll after the clock is set right must notice the step back without taking it for
    // a due run. It comes before the file is read, so a moment left from July would fail the check
    // below.
    EXPECT_EQ(schedule.poll(false), ScanSchedule::Decision::none);
    // What the state file keeps never lies ahead of the clock.
    const Result<Json> state = read_json_file(state_file_of(box), 1024);
    ASSERT_TRUE(state);
    EXPECT_LE(state.value()["settled_until"].get<std::int64_t>(),
              std::chrono::system_clock::to_time_t(now_));
    const auto runs = run_until(schedule, local(2026, 6, 11, 4, 0));
    ASSERT_EQ(runs.size(), 2u) << c.start_ahead;
    EXPECT_EQ(shown(runs[0]), "2026-06-10 03:00 CEST");
    EXPECT_EQ(shown(runs[1]), "2026-06-11 03:00 CEST");
  }
}

TEST_F(ScanScheduleTest, AChangedScheduleDoesNotReachBackWhileRunning) {
  now_ = local(2026, 6, 10, 8, 0);
  auto schedule = start();
  // The clock moves on without a poll, so 09:00 lies between the last moment the schedule saw and
  // now. Changing the settings must not turn it into a missed run.
  now_ = local(2026, 6, 10, 10, 0);
  schedule->configure("daily", "09:00");
  EXPECT_TRUE(run_until(*schedule, local(2026, 6, 10, 23, 0)).empty());
  // Still ahead of the clock at 23:00, so the new time counts on the same day.
  schedule->configure("daily", "23:30");
  const auto runs = run_until(*schedule, local(2026, 6, 11, 0, 0));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(shown(runs[0]), "2026-06-10 23:30 CEST");
}

TEST_F(ScanScheduleTest, TheStateFileIsWrittenWholeAndReadBack) {
  now_ = local(2026, 6, 10, 2, 0);
  auto schedule = start();
  ASSERT_EQ(run_until(*schedule, local(2026, 6, 10, 3, 0, 5)).size(), 1u);
  const std::time_t settled = schedule->settled_until();
  EXPECT_EQ(testing::read_lf_text(state_file()),
            "{\n  \"settled_until\": " + std::to_string(settled) +
                ",\n  \"last_scan\": \"2026-06-10 03:00:00\"\n}");
  // The bytes after the good save, to compare with the file once a save has failed.
  const std::string before = read_text(state_file());

  // A failing write leaves the old file whole and says so; the run is still settled.
  set_write_fault(WriteFault{std::nullopt, true});
  CaptureFd out;
  EXPECT_EQ(run_until(*schedule, local(2026, 6, 11, 3, 0, 5)).size(), 1u);
  set_write_fault(std::nullopt);
  EXPECT_NE(out.finish().find("❌ 保存定时扫描状态失败: "), std::string::npos);
  EXPECT_EQ(read_text(state_file()), before);
  // The folder holds nothing but the state file, so the failed write left no partial file behind.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(box_.path()), {}),
            std::vector<fs::path>{state_file()});
  // The schedule in memory knows the run is settled, even though the file does not.
  EXPECT_TRUE(run_until(*schedule, local(2026, 6, 11, 12, 0)).empty());

  // A later start reads it: the run missed the write, so it is made up once.
  ScanSchedule later(box_.path(), [this] { return now_; });
  later.configure("daily", "03:00");
  // The file still holds the moment from June 10, so to this start the run of June 11 looks
  // missed. Three minutes of polling are enough to see it after the two-minute delay.
  EXPECT_EQ(later.settled_until(), settled);
  EXPECT_EQ(run_until(later, now_ + minutes(3)).size(), 1u);
}

TEST_F(ScanScheduleTest, AnUnreadableStateFileIsKeptAsideAndNothingCountsAsMissed) {
  struct Case {
    const char* name;
    std::string content;
    bool moved;
  };
  const Case cases[] = {
      {"not JSON", "{settled", false},
      {"not an object", "[]", false},
      {"no moment", R"({"last_scan": ""})", false},
      {"moment as text", R"({"settled_until": "yesterday"})", false},
      {"too large", std::string(SCAN_SCHEDULE_STATE_MAX_BYTES + 1, ' '), true},
  };
  for (const Case& c : cases) {
    Sandbox box;
    const fs::path file = box.write(SCAN_SCHEDULE_STATE_FILE, c.content);
    now_ = local(2026, 6, 10, 10, 0);
    CaptureFd out;
    ScanSchedule schedule(box.path(), [this] { return now_; });
    schedule.configure("daily", "03:00");
    const std::string lines = out.finish();
    // `rfind` with position 0 matches only at the beginning, so this checks that the output starts
    // with the error.
    EXPECT_EQ(lines.rfind("❌ 加载定时扫描状态失败: ", 0), 0u) << c.name << lines;
    EXPECT_NE(lines.find("已备份为"), std::string::npos) << c.name << lines;
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(box.path())) {
      // Counts only the copies set aside; the new state file in the same folder does not match the
      // prefix.
      if (entry.path().filename().string().rfind("scan_schedule.json.corrupt-", 0) == 0) {
        EXPECT_EQ(read_text(entry.path()), c.content) << c.name;
        ++kept;
      }
    }
    EXPECT_EQ(kept, 1) << c.name;
    EXPECT_TRUE(run_until(schedule, local(2026, 6, 10, 23, 0)).empty()) << c.name;
    // After the bad file is moved away, a usable one with a whole number for the moment stands in
    // its place, ready for the next start.
    const Result<Json> state = read_json_file(file);
    ASSERT_TRUE(state) << c.name;
    EXPECT_TRUE(state.value()["settled_until"].is_number_integer()) << c.name;
  }
}

}  // namespace
}  // namespace quillo
