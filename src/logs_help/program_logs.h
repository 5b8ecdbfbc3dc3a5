#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json_lines.h"
#include "platform/time_format.h"
#include "platform/write_failure_notice.h"
#include "scan/scan_types.h"

namespace quillo {

class SecuritySettings;

inline constexpr const char* SCAN_LOG_NAME = "scan.log";
inline constexpr const char* CLEANUP_LOG_NAME = "cleanup.log";
inline constexpr const char* SYSTEM_LOG_NAME = "system.log";

// The levels of system.log, lowest first; the setting's texts name them.
enum class LogLevel { debug, info, warning, error };
const char* log_level_text(LogLevel level);
// nullopt for a text that names no level.
std::optional<LogLevel> log_level_from_text(std::string_view text);

// A file a cleanup removed, with its size just before.
struct RemovedFile {
  std::filesystem::path path;
  std::int64_t bytes = 0;
  friend bool operator==(const RemovedFile&, const RemovedFile&) = default;
};

// One cleanup category run or one emptying of the trash.
struct CleanupLogRecord {
  std::string category;
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t failures = 0;
  // What the user was told when the run failed as a whole; empty otherwise.
  std::string error;
  // The files removed, as many as a run keeps; `files` counts them all.
  std::vector<RemovedFile> removed{};
  // Files left alone because a program holds them open.
  std::int64_t in_use = 0;
};
// The most removed files one line of cleanup.log names; the rest are counted.
inline constexpr std::size_t CLEANUP_LOG_NAMES_MAX = 10000;

// The program's own logs in the data folder: scan.log, cleanup.log and system.log, each line
// one JSON object. Configured on the UI thread; written from any thread, each line whole.
// Until it is first configured, system lines are held back, so that what start-up says
// before the settings are read is not lost.
class ProgramLogs {
 public:
  explicit ProgramLogs(std::filesystem::path data_folder, NowFn now = system_now,
                       std::uintmax_t limit = LOG_FILE_LIMIT);

  // Logging off writes nothing to the three logs; system lines below `level` are left out.
  void configure(bool enabled, LogLevel level);
  // The same from advanced/enable_logging and advanced/log_level, on the UI thread: a level
  // text that names no level gives info, with one console line per such text;
  // advanced/enable_debug lowers the level to debug.
  void configure(const SecuritySettings& store);
  bool enabled() const { return enabled_; }
  LogLevel level() const { return level_; }

  void log_scan(const ScanSummary& summary);
  void log_cleanup(const CleanupLogRecord& record);
  void log_system(LogLevel level, std::string_view message);
  // A console line: a failure line ("❌ ...") goes to system.log as an error.
  void note_console_line(std::string_view line);

  // The lines as they are written, for tests.
  std::string scan_line(const ScanSummary& summary) const;
  std::string cleanup_line(const CleanupLogRecord& record) const;
  std::string system_line(LogLevel level, std::string_view message) const;

 private:
  std::string now_text() const;
  // Says on the console when a log cannot be written, once for each cause, and when it can
  // be again.
  void write(const char* name, WriteFailureNotice& notice, const std::string& line);

  std::filesystem::path data_folder_;
  NowFn now_;
  std::uintmax_t limit_;
  std::atomic<bool> enabled_{false};
  std::atomic<LogLevel> level_{LogLevel::info};
  WriteFailureNotice scan_notice_;
  WriteFailureNotice cleanup_notice_;
  WriteFailureNotice system_notice_;

  // Set once the first configuration has written what was held back.
  std::atomic<bool> configured_{false};
  std::mutex held_mutex_;  // guards held_ and the first configuration
  std::vector<std::pair<LogLevel, std::string>> held_;
  std::set<std::string> warned_levels_;  // UI thread only
};

}  // namespace quillo
