#include "scan/scan_schedule.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "platform/time_format.h"

namespace quillo {
namespace {

// A monthly rule looks back at most this many days for its last due day.
constexpr int LOOK_BACK_DAYS = 62;

std::optional<int> two_digits(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
    return std::nullopt;
  }
  return (text[0] - '0') * 10 + (text[1] - '0');
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// The local calendar day `back` days before the day of `moment`, taken at noon, which no
// clock change moves to another day.
std::tm local_day(std::time_t moment, int back) {
  std::tm day = local_calendar(moment);
  day.tm_mday -= back;
  day.tm_hour = 12;
  day.tm_min = 0;
  day.tm_sec = 0;
  day.tm_isdst = -1;
  (void)mktime(&day);  // normalises the date and fills the weekday
  return day;
}

bool is_due_day(const ScheduleRule& rule, const std::tm& day) {
  switch (rule.kind) {
    case ScheduleKind::daily:
      return true;
    case ScheduleKind::weekly:
      return day.tm_wday == 1;  // Monday
    case ScheduleKind::monthly:
      return day.tm_mday == 1;
  }
  return false;
}

// hour:minute on the calendar day `day`. mktime with an unknown DST flag guesses from earlier
// calls, so both readings are tried: of those that are real local times the first; when the
// clock skips the time, the later reading, which lies after the jump.
std::optional<std::time_t> local_moment(const std::tm& day, int hour, int minute) {
  std::optional<std::time_t> real;
  std::optional<std::time_t> later;
  for (const int dst : {0, 1}) {
    std::tm at = day;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = 0;
    at.tm_isdst = dst;
    const std::time_t t = mktime(&at);
    if (t == static_cast<std::time_t>(-1)) continue;
    const std::tm back = local_calendar(t);
    if (back.tm_year == day.tm_year && back.tm_mon == day.tm_mon && back.tm_mday == day.tm_mday &&
        back.tm_hour == hour && back.tm_min == minute) {
      real = real ? std::min(*real, t) : t;
    }
    later = later ? std::max(*later, t) : t;
  }
  return real ? real : later;
}

}  // namespace

ParsedSchedule parse_schedule(std::string_view schedule, std::string_view time) {
  ParsedSchedule parsed;
  ScheduleKind kind;
  if (schedule == "daily") {
    kind = ScheduleKind::daily;
  } else if (schedule == "weekly") {
    kind = ScheduleKind::weekly;
  } else if (schedule == "monthly") {
    kind = ScheduleKind::monthly;
  } else if (schedule == "never") {
    return parsed;
  } else {
    parsed.problem = "定时扫描设置 " + quoted(schedule) + " 无法识别";
    return parsed;
  }
  const std::optional<int> hour =
      time.size() == 5 && time[2] == ':' ? two_digits(time.substr(0, 2)) : std::nullopt;
  const std::optional<int> minute = hour ? two_digits(time.substr(3, 2)) : std::optional<int>();
  if (!hour || !minute || *hour > 23 || *minute > 59) {
    parsed.problem = "扫描时间 " + quoted(time) + " 不是有效的时间 (HH:MM)";
    return parsed;
  }
  parsed.rule = ScheduleRule{kind, *hour, *minute};
  return parsed;
}

std::optional<std::time_t> latest_due_at_or_before(const ScheduleRule& rule, std::time_t moment) {
  // Tomorrow's run can fall before the end of today's calendar day only when a clock change
  // pushes a skipped time past midnight, so the search starts one day ahead.
  for (int back = -1; back <= LOOK_BACK_DAYS; ++back) {
    const std::tm day = local_day(moment, back);
    if (!is_due_day(rule, day)) continue;
    const std::optional<std::time_t> due = local_moment(day, rule.hour, rule.minute);
    if (due && *due <= moment) return due;
  }
  return std::nullopt;
}

ScanSchedule::ScanSchedule(const std::filesystem::path& data_folder, NowFn now, ScheduleDuty duty)
    : duty_(duty), state_file_(data_folder / duty.state_file), now_(std::move(now)) {
  started_ = std::chrono::system_clock::to_time_t(now_());
  load_state();
}

void ScanSchedule::load_state() {
  remove_stale_temp_files(state_file_);
  if (!path_exists(state_file_)) {
    // A first start: nothing before it counts as missed.
    settle(started_, false);
    return;
  }
  Result<Json> parsed = read_json_file(state_file_, SCAN_SCHEDULE_STATE_MAX_BYTES);
  std::string error;
  if (!parsed) {
    error = parsed.error();
  } else if (!parsed.value().is_object() || !parsed.value().contains("settled_until") ||
             !parsed.value()["settled_until"].is_number_integer()) {
    error = std::string("文件内容不是") + duty_.name + "状态";
  } else {
    const Json& state = parsed.value();
    // A moment after this start (a clock set back since) would hold back every run.
    settled_until_ = std::min<std::time_t>(state["settled_until"].get<std::int64_t>(), started_);
    if (state.contains("last_scan") && state["last_scan"].is_string()) {
      last_scan_ = state["last_scan"].get<std::string>();
    }
    return;
  }
  const SetAside aside = set_aside_unloadable(state_file_, parsed.is(QuilloError::too_large), now_);
  console_line(std::string("❌ 加载") + duty_.name + "状态失败: " + error + aside.note());
  // Unknown past: as on a first start, nothing counts as missed.
  if (!aside.kept) {
    save_blocked_ = true;
    settled_until_ = started_;
    return;
  }
  settle(started_, false);
}

void ScanSchedule::configure(std::string_view schedule, std::string_view time) {
  const ParsedSchedule parsed = parse_schedule(schedule, time);
  std::pair<std::string, std::string> texts{std::string(schedule), std::string(time)};
  if (!parsed.problem.empty() && read_texts_ != texts) {
    console_line(std::string("⚠️ ") + duty_.name + "已关闭: " + parsed.problem);
  }
  read_texts_ = std::move(texts);
  rule_ = parsed.rule;
  const std::time_t now = std::chrono::system_clock::to_time_t(now_());
  // A changed schedule does not reach back into the time the program was running; within the
  // catch-up delay the run missed before this start still stands.
  if (configured_ && now >= started_ + std::chrono::seconds(SCHEDULE_CATCH_UP_DELAY).count()) {
    if (now > settled_until_) settle(now, false);
  }
  configured_ = true;
}

ScanSchedule::Decision ScanSchedule::poll(bool scan_running) {
  if (!rule_) return Decision::none;
  const std::time_t now = std::chrono::system_clock::to_time_t(now_());
  // A clock that was ahead and is set right again: the moments it settled have not come
  // yet, and would hold back every run until they do.
  started_ = std::min(started_, now);
  if (settled_until_ > now) settle(now, false);
  const std::optional<std::time_t> due = latest_due_at_or_before(*rule_, now);
  // The run of a due moment already taken is not made again when the clock comes back
  // past it.
  if (!due || *due <= settled_until_ || due == last_due_) return Decision::none;
  // Missed while the program was not running: once, after the delay.
  if (*due <= started_ && now < started_ + std::chrono::seconds(SCHEDULE_CATCH_UP_DELAY).count()) {
    return Decision::none;
  }
  last_due_ = *due;
  if (scan_running) {
    console_line(std::string("⚠️ ") + duty_.name + "已跳过: " + duty_.busy);
    settle(std::max(now, *due), false);
    return Decision::skip;
  }
  settle(std::max(now, *due), true);
  return Decision::run;
}

void ScanSchedule::settle(std::time_t moment, bool scanned) {
  settled_until_ = moment;
  if (scanned) {
    last_scan_ =
        format_local_time(std::chrono::system_clock::from_time_t(moment), DISPLAY_TIME_FORMAT);
  }
  if (save_blocked_) return;
  Json state = Json::object();
  state["settled_until"] = static_cast<std::int64_t>(settled_until_);
  state["last_scan"] = last_scan_;
  const Status written = write_json_file(state_file_, state);
  if (!written) {
    console_line(std::string("❌ 保存") + duty_.name + "状态失败: " + written.error());
  }
}

}  // namespace quillo
