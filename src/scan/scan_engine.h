#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cpu_budget.h"
#include "platform/file_walker.h"
#include "platform/known_folders.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "platform/worker.h"
#include "scan/scan_rules.h"
#include "scan/scan_types.h"

namespace quillo {

class VirusDatabase;

inline constexpr const char* SCAN_TYPE_QUICK = "快速扫描";
inline constexpr const char* SCAN_TYPE_FULL = "全盘扫描";
inline constexpr const char* SCAN_TYPE_CUSTOM = "自定义扫描";
inline constexpr const char* SCAN_ALREADY_RUNNING = "已有扫描在进行中";
inline constexpr const char* SCAN_STOPPED = "扫描已停止";

struct ScanEngineOptions {
  KnownFolders folders = KnownFolders::from_environment();
  // The pause after every 100th file; zero for none.
  std::chrono::milliseconds pause{10};
  // Replaces the default pause (a wait that a stop or shutdown cuts short), for tests.
  std::function<void(std::chrono::milliseconds)> pause_fn;
  // The worker's processor time and the steady clock its budget is measured on, for tests.
  CpuBudget::ThreadClock thread_cpu = this_thread_cpu_time;
  CpuBudget::SteadyClock steady_now = std::chrono::steady_clock::now;
  // Replaces the pause that keeps the worker within its processor share, for tests.
  std::function<void(std::chrono::nanoseconds)> budget_pause_fn;
  NowFn now = system_now;
  // Where a scan's callback runs: the program hands it to the UI thread; by default it runs
  // on the worker, which ends after it.
  Deliver deliver = deliver_inline;
  // Asked on the caller's thread for every scan it accepts; no exclusions, heuristics on and
  // no processor limit when empty.
  std::function<ScanRules()> rules;
  // Told on the worker when a scan ends, stopped or not, before its callback is delivered.
  std::function<void(const ScanSummary&)> on_finished;
};

// Runs one virus scan at a time on a background worker.
class ScanEngine {
 public:
  explicit ScanEngine(const VirusDatabase& virus_db, ScanEngineOptions options = {});
  ~ScanEngine();
  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  OpResult quick_scan(ScanCallback callback = {});
  OpResult full_scan(ScanCallback callback = {});
  OpResult custom_scan(const std::vector<std::filesystem::path>& paths, ScanCallback callback = {});
  OpResult scan_paths(const std::vector<std::filesystem::path>& paths, const std::string& scan_type,
                      ScanCallback callback = {});
  OpResult stop_scan();

  bool is_scanning() const { return is_scanning_; }
  // True from acceptance until the worker has ended, its delivery of the callback included.
  bool worker_running() const { return worker_.running(); }

  std::vector<std::filesystem::path> quick_roots() const;
  std::vector<std::filesystem::path> full_roots() const;

  // Stops a running scan, cuts its pause short and waits for the worker (a file being
  // hashed finishes first); the callback of a scan ended so runs here, on the caller's
  // thread. Safe to call twice; the engine accepts no scan afterwards.
  void shutdown();

 private:
  // One scan's rules and processor budget, owned by its worker.
  struct Pass {
    ScanRules rules;
    CpuBudget budget;
  };
  void scan_worker(Worker::Run& run, const std::vector<std::filesystem::path>& paths,
                   const std::string& scan_type, const ScanCallback& callback, Pass& pass);
  void scan_directory(Worker::Run& run, const std::filesystem::path& directory,
                      const WalkOptions& walk_options, Pass& pass);
  void scan_one_file(Worker::Run& run, const FileWalker::FileAt& file, Pass& pass);
  void pause(Worker::Run& run);
  // Delivers the completion, or keeps it for shutdown once that has begun.
  void complete(std::function<void()> completion);

  const VirusDatabase& virus_db_;
  ScanEngineOptions options_;

  std::mutex mutex_;  // guards scan_results_ and scan_stats_
  std::vector<ScanResultEntry> scan_results_;
  ScanStats scan_stats_;

  std::atomic<bool> is_scanning_{false};

  std::mutex completion_mutex_;  // guards shutting_down_ and held_completion_
  bool shutting_down_ = false;
  std::function<void()> held_completion_;

  Worker worker_;  // last: joined before the fields its thread uses go
};

}  // namespace quillo
