/*
 * Writes the scan, cleanup and system logs as one JSON object per line. Each log_ method checks
 * the settings, builds its line and passes it to write(), which appends it and reports failure or
 * recovery through that log's notice. System lines that arrive before the first configure() wait
 * in held_, and that call writes or drops them. The settings are atomics, so writers on other
 * threads read them without a lock.
 */
#include "logs_help/program_logs.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/console.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "platform/text_case.h"
#include "scan/digest_table.h"
#include "settings/security_settings.h"

namespace quillo {
namespace {

// Indexed by the LogLevel value, so both must keep the same order.
constexpr const char* LEVEL_TEXTS[] = {"debug", "info", "warning", "error"};
constexpr std::string_view FAILURE_SIGN = "❌";
// Lines held back before the first configuration: start-up says far fewer.
constexpr std::size_t HELD_LINES_MAX = 1000;

// This thread is saying that system.log failed: that console line is not sent to it again.
thread_local bool reporting_failure = false;

// The failure text starts with FAILURE_SIGN, the mark that note_console_line() looks for.
WriteFailureNotice notice_for(const char* name) {
  return WriteFailureNotice(std::string("❌ 写入日志失败: ") + name + ": ",
                            std::string("✅ 日志已恢复写入: ") + name);
}

}  // namespace

const char* log_level_text(LogLevel level) { return LEVEL_TEXTS[static_cast<int>(level)]; }

// The match is exact: "info" is found, "Info" is not.
std::optional<LogLevel> log_level_from_text(std::string_view text) {
  for (int i = 0; i < 4; ++i) {
    if (text == LEVEL_TEXTS[i]) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

ProgramLogs::ProgramLogs(std::filesystem::path data_folder, NowFn now, std::uintmax_t limit)
    : data_folder_(std::move(data_folder)),
      now_(std::move(now)),
      limit_(limit),
      scan_notice_(notice_for(SCAN_LOG_NAME)),
      cleanup_notice_(notice_for(CLEANUP_LOG_NAME)),
      system_notice_(notice_for(SYSTEM_LOG_NAME)) {}

// The first call also settles the held lines; later calls only change the two settings. Held lines
// keep the time at which they were logged, since their text was built then.
void ProgramLogs::configure(bool enabled, LogLevel level) {
  enabled_ = enabled;
  level_ = level;
  if (configured_) return;
  std::lock_guard lock(held_mutex_);
  // Tested again under the lock, as another call may have finished the first configuration in
  // between.
  if (configured_) return;
  for (const auto& [held_level, line] : held_) {
    if (enabled && held_level >= level) write(SYSTEM_LOG_NAME, system_notice_, line);
  }
  held_.clear();
  // Set last, still under the lock, so a thread in log_system() either adds to held_ before the
  // loop or writes after the held lines.
  configured_ = true;
}

void ProgramLogs::configure(const SecuritySettings& store) {
  bool enabled = settings::ENABLE_LOGGING.flag_default;
  LogLevel level = LogLevel::info;
  try {
    enabled = store.get_flag(settings::ENABLE_LOGGING);
    const std::string text = store.get_text(settings::LOG_LEVEL);
    if (const std::optional<LogLevel> known = log_level_from_text(text)) {
      level = *known;
    } else if (warned_levels_.insert(text).second) {
      const settings::SettingEntry& entry = settings::LOG_LEVEL;
      // dump() quotes and escapes the value, but throws on invalid UTF-8, so the text is repaired
      // first.
      console_line("⚠️ 设置 " + std::string(entry.category->name) + "/" + entry.key +
                   " 的值 " + Json(valid_utf8_or_replaced(text)).dump() +
                   " 不是可选的级别，使用默认值 " + Json(entry.text_default).dump());
    }
    // Debugging adds what each worker did, whatever the level.
    if (store.get_flag(settings::ENABLE_DEBUG)) level = LogLevel::debug;
  } catch (const std::exception& e) {
    console_line(std::string("⚠️ 读取日志设置失败，使用默认值: ") + e.what());
  }
  // Reached after an exception too, so unreadable settings never leave the held lines waiting.
  configure(enabled, level);
}

std::string ProgramLogs::now_text() const { return format_local_time(now_(), DISPLAY_TIME_FORMAT); }

std::string ProgramLogs::scan_line(const ScanSummary& summary) const {
  std::vector<std::string> folders;
  // A root the environment leaves unset (no APPDATA) is no folder scanned.
  for (const std::filesystem::path& root : summary.roots) {
    if (!root.empty()) folders.push_back(utf8_text(root));
  }
  JsonLine line;
  line.text("time", now_text())
      .text("kind", summary.scan_type)
      .texts("folders", folders)
      .number("files_scanned", summary.stats.files_scanned)
      .number("threats", summary.stats.threats_found);
  // Only where some file was not judged whole, so that the line stays as readers know it.
  if (summary.stats.partly_read > 0) line.number("partly_read", summary.stats.partly_read);
  // Rounds to milliseconds: 1.23456 becomes 1235 / 1000 = 1.235.
  return line.number("seconds", std::round(summary.stats.scan_time * 1000) / 1000)
      .flag("stopped", summary.stopped)
      .line();
}

// The error, in_use and removed fields appear only when there is something to say. With 12000
// files, all listed in the record, 10000 are named and removed_not_named is 2000.
std::string ProgramLogs::cleanup_line(const CleanupLogRecord& record) const {
  JsonLine line;
  line.text("time", now_text())
      .text("category", record.category)
      .number("files", record.files)
      .number("bytes", record.bytes)
      .number("failures", record.failures);
  if (!record.error.empty()) line.text("error", record.error);
  if (record.in_use > 0) line.number("in_use", record.in_use);
  if (!record.removed.empty()) {
    const std::size_t named = std::min(record.removed.size(), CLEANUP_LOG_NAMES_MAX);
    std::vector<JsonLine> removed;
    removed.reserve(named);
    for (std::size_t i = 0; i < named; ++i) {
      const RemovedFile& file = record.removed[i];
      JsonLine entry;
      const std::string text = utf8_text(file.path);
      entry.text("path", text);
      // A name that is not UTF-8 shows with replacement characters; its bytes stay beside
      // it, so the file it named can still be found.
      if (!is_valid_utf8(text)) {
        entry.text("path_bytes",
                   hex_of_digest(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      }
      removed.push_back(std::move(entry.number("bytes", file.bytes)));
    }
    line.objects("removed", removed);
    // The cast keeps the subtraction signed, so more names than counted files gives a negative
    // rest, not a huge one.
    const std::int64_t rest = record.files - static_cast<std::int64_t>(named);
    if (rest > 0) line.number("removed_not_named", rest);
  }
  return line.line();
}

std::string ProgramLogs::system_line(LogLevel level, std::string_view message) const {
  return JsonLine()
      .text("time", now_text())
      .text("level", log_level_text(level))
      .text("message", message)
      .line();
}

// Scans and cleanups are not held back: before the first configuration enabled_ is false and they
// are dropped.
void ProgramLogs::log_scan(const ScanSummary& summary) {
  if (enabled_) write(SCAN_LOG_NAME, scan_notice_, scan_line(summary));
}

void ProgramLogs::log_cleanup(const CleanupLogRecord& record) {
  if (enabled_) write(CLEANUP_LOG_NAME, cleanup_notice_, cleanup_line(record));
}

// Before configuration the level is stored with the line, because the threshold is not known yet.
// Once held_ is full, further lines are dropped. If configuration finishes while this waits for
// the lock, the line takes the normal path below.
void ProgramLogs::log_system(LogLevel level, std::string_view message) {
  if (!configured_) {
    std::lock_guard lock(held_mutex_);
    if (!configured_) {
      if (held_.size() < HELD_LINES_MAX) held_.emplace_back(level, system_line(level, message));
      return;
    }
  }
  if (enabled_ && level >= level_)
    write(SYSTEM_LOG_NAME, system_notice_, system_line(level, message));
}

void ProgramLogs::note_console_line(std::string_view line) {
  if (reporting_failure || !line.starts_with(FAILURE_SIGN)) return;
  log_system(LogLevel::error, line);
}

// The notice of system.log runs with reporting_failure set, so its console line is not logged
// again. This also matters during the first configure(), which holds held_mutex_ while writing:
// coming back into log_system() there would lock it twice. Failures of the other two logs may
// still go to system.log.
void ProgramLogs::write(const char* name, WriteFailureNotice& notice, const std::string& line) {
  const Status written = append_log_line(data_folder_, name, line, limit_);
  const bool own = &notice == &system_notice_;
  if (own) reporting_failure = true;
  notice.note(written);
  if (own) reporting_failure = false;
}

}  // namespace quillo
