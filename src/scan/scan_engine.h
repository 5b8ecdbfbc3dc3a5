#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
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
struct SignatureSet;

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
  // Told of each threat as it joins the results, in their order, on a thread of the scan.
  std::function<void(const ScanResultEntry&)> on_threat;
  // Told once per scan of each clean file whose content was not judged whole, and why (a
  // size limit, a format not opened, a rule's time limit, an archive's limit), on a thread
  // of the scan.
  std::function<void(const std::filesystem::path&, const std::string& why)> on_unread;
  // Threads that judge files while one walks: 0 takes one per core, at most MAX_SCAN_THREADS.
  int threads = 0;
  // The cores the processor limit is a share of; 0 takes the machine's.
  unsigned cores = 0;
  // Whether a root that is a file is judged itself (the command-line scanner); the program's
  // scans pass over such a root.
  bool judge_file_roots = false;
};

inline constexpr int MAX_SCAN_THREADS = 8;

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
  // Files counted so far by the current or last scan.
  std::int64_t files_scanned() const;
  // True from acceptance until the worker has ended, its delivery of the callback included.
  bool worker_running() const { return worker_.running(); }

  std::vector<std::filesystem::path> quick_roots() const;
  std::vector<std::filesystem::path> full_roots() const;

  // Stops a running scan, cuts its pause short and waits for the worker (a file being
  // hashed finishes first); the callback of a scan ended so runs here, on the caller's
  // thread. Safe to call twice; the engine accepts no scan afterwards.
  void shutdown();

 private:
  // What one scan takes when it is accepted, for its whole run.
  struct Pass {
    ScanRules rules;
    std::shared_ptr<const SignatureSet> signatures;
    int threads = 1;
    int percent_each = 100;  // each judging thread's share of one core
  };
  // The judging of one thread: its checker and processor budget, made on that thread.
  struct Judge;
  class Pool;
  void scan_worker(Worker::Run& run, const std::vector<std::filesystem::path>& paths,
                   const std::string& scan_type, const ScanCallback& callback, const Pass& pass);
  // After a quick scan's roots: the programs that start with the session, then the running
  // ones, each once and not again when a root held it, judged without path words.
  void judge_programs(Worker::Run& run, const std::vector<std::filesystem::path>& roots,
                      const Pass& pass, const std::optional<FolderId>& data_folder);
  // Counts the file and pauses after every 100th; false when the scan was stopped first.
  bool count_file(Worker::Run& run);
  std::optional<ScanResultEntry> judge_file(Worker::Run& run, Judge& judge,
                                            const FileWalker::FileAt& file);
  void add_result(std::optional<ScanResultEntry> entry);
  void pause(Worker::Run& run);
  // Delivers the completion, or keeps it for shutdown once that has begun.
  void complete(std::function<void()> completion);

  const VirusDatabase& virus_db_;
  ScanEngineOptions options_;

  mutable std::mutex mutex_;  // guards scan_results_ and scan_stats_
  std::vector<ScanResultEntry> scan_results_;
  ScanStats scan_stats_;
  // Files counted by the judges; scan_stats_ takes the count when the scan ends.
  std::atomic<std::int64_t> files_counted_{0};
  // Taken whole by the pause after every 100th file, and shared by each file's count.
  std::shared_mutex pause_gate_;

  std::atomic<bool> is_scanning_{false};

  std::mutex completion_mutex_;  // guards shutting_down_ and held_completion_
  bool shutting_down_ = false;
  std::function<void()> held_completion_;

  Worker worker_;  // last: joined before the fields its thread uses go
};

}  // namespace quillo
