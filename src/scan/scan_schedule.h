#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time_format.h"

namespace quillo {

// The file in the data folder that remembers up to when the schedule has been kept.
inline constexpr const char* SCAN_SCHEDULE_STATE_FILE = "scan_schedule.json";
// A real state file is under 200 bytes; a larger one is set aside unread.
inline constexpr std::uintmax_t SCAN_SCHEDULE_STATE_MAX_BYTES = 64 * 1024;
// A run missed while the program was not running starts this long after the next start, so
// the start-up itself is not slowed by a scan.
inline constexpr std::chrono::minutes SCHEDULE_CATCH_UP_DELAY{2};

// What a schedule starts, as its state file and its console lines name it.
struct ScheduleDuty {
  const char* state_file;
  const char* name;  // "定时扫描"
  const char* busy;  // why a due run is skipped: "已有扫描在进行中"
};
inline constexpr ScheduleDuty SCAN_DUTY{SCAN_SCHEDULE_STATE_FILE, "定时扫描", "已有扫描在进行中"};

enum class ScheduleKind { daily, weekly, monthly };

// When scheduled scans are due: at hour:minute local time every day, every Monday or on the
// 1st of every month.
struct ScheduleRule {
  ScheduleKind kind = ScheduleKind::daily;
  int hour = 3;
  int minute = 0;

  friend bool operator==(const ScheduleRule&, const ScheduleRule&) = default;
};

// The rule named by the settings texts, or none for "never"; `problem` is set (and the
// rule empty) when a text names no schedule or no time.
struct ParsedSchedule {
  std::optional<ScheduleRule> rule;
  std::string problem;
};
ParsedSchedule parse_schedule(std::string_view schedule, std::string_view time);

// The newest moment at or before `moment` when the rule is due. Each due day has exactly one
// such moment, also on a day of 23 or 25 hours: a time the clock skips comes as much later as
// the clock jumps, a time that occurs twice is taken at its first occurrence.
std::optional<std::time_t> latest_due_at_or_before(const ScheduleRule& rule, std::time_t moment);

// Decides when scheduled scans start; the caller polls it and starts the scan. It keeps in
// its state file the moment up to which every due run has been started or skipped, so a run
// missed while the program was not running is made up once, after the next start. UI thread.
class ScanSchedule {
 public:
  enum class Decision { none, run, skip };

  explicit ScanSchedule(const std::filesystem::path& data_folder, NowFn now = system_now,
                        ScheduleDuty duty = SCAN_DUTY);

  // Takes up the settings texts: at start-up and after every save. An invalid text turns the
  // schedule off with one console line.
  void configure(std::string_view schedule, std::string_view time);
  // Whether a scheduled scan starts now. A run due while a scan is running is skipped, not
  // kept for later; both settle the run in the state file.
  Decision poll(bool scan_running);

  const std::optional<ScheduleRule>& rule() const { return rule_; }
  // The moment up to which every due run is settled, seconds since 1970.
  std::time_t settled_until() const { return settled_until_; }
  const std::filesystem::path& state_file() const { return state_file_; }

 private:
  void load_state();
  void settle(std::time_t moment, bool scanned);

  ScheduleDuty duty_;
  std::filesystem::path state_file_;
  NowFn now_;
  std::time_t started_ = 0;
  std::time_t settled_until_ = 0;
  // The due moment of the last run started or skipped while the program runs.
  std::optional<std::time_t> last_due_;
  std::string last_scan_;
  std::optional<ScheduleRule> rule_;
  bool configured_ = false;
  // The texts last read, so that saving unchanged settings does not repeat a warning.
  std::optional<std::pair<std::string, std::string>> read_texts_;
  // A state file that could not be read nor set aside is never overwritten.
  bool save_blocked_ = false;
};

}  // namespace quillo
