#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/change_watcher.h"
#include "platform/cpu_budget.h"
#include "platform/file_walker.h"
#include "platform/known_folders.h"
#include "platform/log_file.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "platform/worker.h"
#include "platform/write_failure_notice.h"
#include "protection/alert_log.h"
#include "protection/verdict_cache.h"
#include "scan/scan_rules.h"

namespace quillo {

class ChangeWatcher;
class ProtectionRound;
class VirusDatabase;

inline constexpr const char* PROTECTION_ACTION_DETECTED = "检测到威胁";
inline constexpr const char* PROTECTION_STARTED = "实时防护已启动";
inline constexpr const char* PROTECTION_STOPPED = "实时防护已停止";
inline constexpr const char* PROTECTION_ALREADY_RUNNING = "监控已在运行";
// Said once per path while protection runs (a warning, not a failure), then the path.
inline constexpr const char* LINK_LOOP_SKIPPED =
    "⚠️ 符号链接形成循环，实时防护已跳过: ";

// One detection, kept in memory only.
struct ProtectionLogEntry {
  std::filesystem::path path;
  std::string threat;
  std::string time;
  std::string action = PROTECTION_ACTION_DETECTED;
};

struct RealTimeProtectionOptions {
  // Downloads, Desktop, the system drive and APPDATA (empty when unset), in this order.
  std::vector<std::filesystem::path> watched_directories;
  std::filesystem::path data_folder;
  // The program's cache folder: like the data folder, nothing written there is checked.
  std::filesystem::path cache_folder;
  // Where changes come from: the platform's notifications, with the walk only for what
  // cannot be watched; or the walk of every watched folder each cycle.
  enum class Source { notifications, walk };
  Source source = Source::notifications;
  std::chrono::milliseconds cycle_pause{5000};
  // With notifications: how often everything is walked again, for what they missed.
  std::chrono::milliseconds reconcile_interval{10 * 60 * 1000};
  // The removable volumes mounted now, asked once a cycle, and the folders below which they
  // appear (left alone when the rules say not to follow them); the platform's by
  // for_folders, none otherwise.
  std::function<std::vector<std::filesystem::path>()> removable_volumes;
  std::vector<std::filesystem::path> removable_volume_folders;
  // With notifications: most folder watches; 0 takes half of the user's limit.
  std::size_t watch_budget = 0;
  std::chrono::milliseconds error_pause{10000};
  // A file is checked again when its last check is more than this much older.
  double recheck_seconds = 60;
  // The wall clock gives the times shown and logged; ages are measured on the steady clock,
  // so a clock set back cannot hold the reminders.
  NowFn now = system_now;
  std::function<std::chrono::steady_clock::time_point()> steady_now =
      std::chrono::steady_clock::now;
  // The newest detections kept in memory; older ones fall off the front.
  std::size_t log_capacity = 10000;
  std::uintmax_t alert_log_limit = PROTECTION_LOG_LIMIT;
  // Asked on the caller's thread by every start; no exclusions, heuristics on and no
  // processor limit when empty.
  std::function<ScanRules()> rules;
  // The worker's processor time, for tests.
  CpuBudget::ThreadClock thread_cpu = this_thread_cpu_time;
  // Told on the caller's thread when protection goes on (true) or off (false).
  std::function<void(bool on)> on_switched;
  // Told on the worker of detections once they are recorded: each alone, a round's
  // reminders together.
  std::function<void(const std::vector<Detection>&)> on_detections;
  // Told on the worker of each warning it says on the console (a link loop passed over).
  std::function<void(const std::string& line)> on_warning;
  // Where changes are learnt from; the platform's watcher unless a test gives its own.
  std::function<Result<std::unique_ptr<ChangeWatcher>>(WatchOptions)> open_watcher;
  // Where verdicts are kept between runs (verdict_cache_file); none kept when empty.
  std::filesystem::path verdict_cache_file;
  std::size_t verdict_cache_capacity = VerdictCache::DEFAULT_CAPACITY;
  // How often the verdicts are written while protection runs; they are also written when
  // it stops.
  std::chrono::milliseconds verdict_cache_interval{5 * 60 * 1000};
  // Reads the cache file, for tests that count or spoil what is read.
  VerdictCache::Reader* verdict_cache_reader = nullptr;
  // Told of every file whose content is read to judge it, for tests and benchmarks.
  std::function<void(const std::filesystem::path& file)> on_content_read;
  // Called on the walking thread before each file a walk checks, for tests that hold a walk.
  std::function<void(const std::filesystem::path& file)> walk_gate;

  static RealTimeProtectionOptions for_folders(const KnownFolders& folders);
};

// The background watcher: one worker learns of changes below the watched folders (or walks
// them over and over) and records every threat that the signature database reports. It
// never moves or deletes anything.
class RealTimeProtection {
 public:
  RealTimeProtection(const VirusDatabase& virus_db, RealTimeProtectionOptions options);
  ~RealTimeProtection();
  RealTimeProtection(const RealTimeProtection&) = delete;
  RealTimeProtection& operator=(const RealTimeProtection&) = delete;

  OpResult start_monitoring();
  // When the rules it would take now differ from the ones its worker took, hands them to
  // the running worker, which judges with them from its next file and walks everything
  // again in the background; true when it did. Only a change of whether removable volumes
  // are followed starts the worker again (its watches change). Caller's thread, as for starts.
  bool renew_rules();
  // Hands the signatures loaded now to the running worker in the same way; true when
  // protection is on. Caller's thread, as for starts.
  bool renew_signatures();
  // Always succeeds; the worker ends after the file it is checking, without being waited for.
  OpResult stop_monitoring();
  bool is_monitoring() const { return is_monitoring_; }

  // Prints the alert and appends its line to protection.log; never fails towards the caller.
  // A log that cannot be written is said once for each cause, and once more, with the count
  // of the lines not written, when it can be again.
  void trigger_alert(const std::filesystem::path& file_path, const std::string& reason);

  // Detections since construction or the last clear (counted past the kept entries).
  std::uint64_t detection_count() const;
  // The newest `count` kept entries, oldest first.
  std::vector<ProtectionLogEntry> newest_entries(std::size_t count) const;
  std::optional<std::string> newest_time() const;
  void clear_protection_log();

  const std::vector<std::filesystem::path>& watched_directories() const {
    return options_.watched_directories;
  }

  // What the workers have done, for tests and benchmarks.
  int live_workers() const { return worker_.live_runs(); }
  std::uint64_t cycles_completed() const { return cycles_completed_; }
  double last_cycle_seconds() const { return last_cycle_seconds_; }
  std::size_t tracked_keys() const { return tracked_keys_; }
  std::size_t tracked_bytes() const { return tracked_bytes_; }
  // Folder watches held, and whether the worker learns of changes from notifications.
  std::size_t watch_count() const { return watch_count_; }
  bool notified() const { return notified_; }

  // Stops the worker, cuts its pause short and waits for it; safe to call twice.
  void shutdown();

 private:
  void monitor_worker(Worker::Run& run, const ScanRules& rules);
  void walk_loop(Worker::Run& run, ProtectionRound& round);
  void notification_loop(Worker::Run& run, ProtectionRound& round, ChangeWatcher& watcher);
  // A walk or a round of reminders ended; the watcher's bookkeeping is counted only from the
  // thread it belongs to.
  void note_cycle(const ProtectionRound& round, std::chrono::steady_clock::time_point start,
                  bool on_watcher_thread = true);
  struct Renewal {
    bool signatures = false;
    std::optional<ScanRules> rules;
    bool asked() const { return signatures || rules.has_value(); }
  };
  // The verdicts kept between runs, read at the first start; null when none are kept.
  VerdictCache* verdict_cache();
  // Writes them when they changed; a failure is said once until a write succeeds.
  void save_verdicts();
  void ask_renewal(bool signatures, std::optional<ScanRules> rules);
  Renewal take_renewal();
  void apply_renewal(ProtectionRound& round, Renewal renewal);
  void record_detections(std::vector<Detection>&& found);
  // The alerts of detections made at `time`: console lines, and lines of protection.log
  // written at once.
  void trigger_alerts(const std::vector<Detection>& found, const std::string& time);
  // The wall clock's time as shown, formatted once a second; under log_mutex_.
  const std::string& time_text();

  const VirusDatabase& virus_db_;
  RealTimeProtectionOptions options_;

  std::atomic<bool> is_monitoring_{false};
  ScanRules rules_taken_;  // by the last start or renewal; the starting thread's alone

  std::mutex renew_mutex_;  // guards renewal_ and live_watcher_
  Renewal renewal_;
  ChangeWatcher* live_watcher_ = nullptr;  // woken when a renewal is asked for

  mutable std::mutex log_mutex_;  // guards protection_log_, detections_ and the time text
  std::deque<ProtectionLogEntry> protection_log_;
  std::uint64_t detections_ = 0;
  std::chrono::sys_seconds time_second_{};
  std::string time_text_;

  std::mutex cache_mutex_;  // guards cache_ and cache_error_
  std::unique_ptr<VerdictCache> cache_;
  std::string cache_error_;  // the last failure to write it, said once

  LogFile alert_log_;  // held open while the engine lives
  WriteFailureNotice alert_notice_{"❌ 触发警报失败: ", "✅ 警报日志已恢复写入"};

  std::atomic<std::uint64_t> cycles_completed_{0};
  std::atomic<double> last_cycle_seconds_{0};
  std::atomic<std::size_t> tracked_keys_{0};
  std::atomic<std::size_t> tracked_bytes_{0};
  std::atomic<std::size_t> watch_count_{0};
  std::atomic<bool> notified_{false};

  // Last: its threads are joined before the fields they use go. A stop ends the current
  // run at its next look; a start after it does not wait for that run to end.
  Worker worker_;
};

}  // namespace quillo
