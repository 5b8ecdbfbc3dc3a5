#include "scan/scan_engine.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <shared_mutex>
#include <thread>

#include "platform/console.h"
#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "platform/path_names.h"
#include "platform/session_programs.h"
#include "scan/file_checker.h"
#include "scan/virus_database.h"

namespace quillo {
namespace {

// Runs a scan's work or its completion; a failure becomes a console line.
void run_reported(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    console_line(std::string("❌ 扫描出错: ") + e.what());
  } catch (...) {
    console_line("❌ 扫描出错: 未知错误");
  }
}

}  // namespace

ScanEngine::ScanEngine(const VirusDatabase& virus_db, ScanEngineOptions options)
    : virus_db_(virus_db), options_(std::move(options)) {
  if (!options_.deliver) options_.deliver = deliver_inline;
}

ScanEngine::~ScanEngine() { shutdown(); }

std::vector<std::filesystem::path> ScanEngine::quick_roots() const {
  const KnownFolders& f = options_.folders;
  return {f.home, utf8_path(f.temp), utf8_path(f.appdata), f.system_temp};
}

std::vector<std::filesystem::path> ScanEngine::full_roots() const {
  std::vector<std::filesystem::path> roots;
  for (const auto& root : options_.folders.drive_roots) {
    if (path_exists(root)) roots.push_back(root);
  }
  return roots;
}

OpResult ScanEngine::quick_scan(ScanCallback callback) {
  return scan_paths(quick_roots(), SCAN_TYPE_QUICK, std::move(callback));
}

OpResult ScanEngine::full_scan(ScanCallback callback) {
  return scan_paths(full_roots(), SCAN_TYPE_FULL, std::move(callback));
}

OpResult ScanEngine::custom_scan(const std::vector<std::filesystem::path>& paths,
                                 ScanCallback callback) {
  return scan_paths(paths, SCAN_TYPE_CUSTOM, std::move(callback));
}

OpResult ScanEngine::scan_paths(const std::vector<std::filesystem::path>& paths,
                                const std::string& scan_type, ScanCallback callback) {
  if (is_scanning_ || worker_.running() || worker_.is_shut_down()) {
    return {false, SCAN_ALREADY_RUNNING};
  }
  {
    std::lock_guard lock(mutex_);
    scan_results_.clear();
    scan_stats_ = ScanStats{};
    scan_stats_.start_time = to_epoch_seconds(options_.now());
    files_counted_ = 0;
  }
  Pass pass;
  pass.rules = options_.rules ? options_.rules() : ScanRules{};
  pass.signatures = virus_db_.snapshot();
  const unsigned cores =
      options_.cores > 0 ? options_.cores : std::max(1u, std::thread::hardware_concurrency());
  pass.threads = options_.threads > 0 ? options_.threads
                                      : std::min<int>(static_cast<int>(cores), MAX_SCAN_THREADS);
  // The limit is a share of the whole machine, split over the judging threads.
  const int limit = pass.rules.cpu_percent;
  pass.percent_each =
      limit >= 100
          ? 100
          : std::min(100, static_cast<int>(limit * static_cast<long>(cores) / pass.threads));
  is_scanning_ = true;
  try {
    (void)worker_.start([this, paths, scan_type, callback = std::move(callback),
                         pass = std::move(pass)](Worker::Run& run) {
      scan_worker(run, paths, scan_type, callback, pass);
    });
  } catch (const std::exception& e) {
    is_scanning_ = false;
    return {false, std::string("启动扫描失败: ") + e.what()};
  }
  return {true, "开始" + scan_type};
}

std::int64_t ScanEngine::files_scanned() const { return files_counted_; }

OpResult ScanEngine::stop_scan() {
  is_scanning_ = false;
  worker_.request_stop();
  return {true, SCAN_STOPPED};
}

void ScanEngine::shutdown() {
  {
    std::lock_guard lock(completion_mutex_);
    shutting_down_ = true;
  }
  (void)stop_scan();
  worker_.shutdown();
  std::function<void()> held;
  {
    std::lock_guard lock(completion_mutex_);
    held.swap(held_completion_);
  }
  if (held) run_reported(held);
}

void ScanEngine::complete(std::function<void()> completion) {
  {
    std::lock_guard lock(completion_mutex_);
    // Once shutdown has begun a delivered task would be dropped: shutdown runs it instead.
    if (shutting_down_) {
      held_completion_ = std::move(completion);
      return;
    }
  }
  options_.deliver(std::move(completion));
}

struct ScanEngine::Judge {
  Judge(const Pass& scan, const ScanEngineOptions& options)
      : pass(scan),
        checker(scan.signatures),
        budget(scan.percent_each, options.thread_cpu, options.steady_now) {}
  const Pass& pass;
  FileChecker checker;
  CpuBudget budget;
};

// The judging threads of one scan: the walk hands files over in batches, each with a hold of
// its folder, a judge takes a batch, and the results join the list in the order the walk met
// the files. Batches keep the threads from waking one another for every file.
class ScanEngine::Pool {
 public:
  Pool(ScanEngine& engine, Worker::Run& run, const Pass& pass)
      : engine_(engine),
        run_(run),
        capacity_(static_cast<std::size_t>(pass.threads) * 4),
        // The walk waits for room, the judges for files: a stop wakes both.
        hook_(run.on_stop([this] {
          std::lock_guard lock(mutex_);
          stopping_ = true;
          has_batch_.notify_all();
          has_room_.notify_all();
        })) {
    for (int i = 0; i < pass.threads; ++i) {
      judges_.emplace_back([this, &pass] { judge_loop(pass); });
    }
  }
  ~Pool() { finish(); }

  void submit(const FileWalker::FileAt& file) {
    Item item;
    item.path = file.path;
    // The name is the path's last part (the whole path at CURRENT_FOLDER): kept as where it
    // starts, so a file costs one text.
    const auto& native = item.path.native();
    const std::size_t name_length = std::char_traits<NativeChar>::length(file.name);
    item.name_at = native.size() >= name_length ? native.size() - name_length : 0;
    if (file.folder_fd != CURRENT_FOLDER) {
      // One hold per folder, shared by its files.
      if (!shared_ || shared_folder_ != file.path.parent_path()) {
        shared_ = std::make_shared<UniqueFolder>(share_folder(file.folder_fd));
        shared_folder_ = file.path.parent_path();
      }
      if (!shared_->valid()) return;  // no handle to be had: the walk goes on without it
      item.folder = shared_;
    }
    item.seq = next_seq_++;
    filling_.push_back(std::move(item));
    if (filling_.size() >= BATCH) hand_over();
  }

  // No more files: waits for the judges to finish those handed over.
  void finish() {
    hand_over();
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      has_batch_.notify_all();
    }
    judges_.clear();  // joins
    shared_.reset();
  }

 private:
  static constexpr std::size_t BATCH = 32;

  struct Item {
    std::shared_ptr<UniqueFolder> folder;
    std::filesystem::path path;
    std::size_t name_at = 0;  // where the name starts in the path's text
    std::uint64_t seq = 0;
  };
  using Batch = std::vector<Item>;

  void hand_over() {
    if (filling_.empty()) return;
    std::unique_lock lock(mutex_);
    has_room_.wait(lock, [this] { return stopping_ || queue_.size() < capacity_; });
    if (stopping_) {
      filling_.clear();
      return;
    }
    queue_.push_back(std::move(filling_));
    filling_ = Batch();
    filling_.reserve(BATCH);
    has_batch_.notify_one();
  }

  void judge_loop(const Pass& pass) {
    Judge judge(pass, engine_.options_);
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(mutex_);
        has_batch_.wait(lock, [this] { return stopping_ || closed_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closed or stopped, and nothing left
        batch = std::move(queue_.front());
        queue_.pop_front();
        has_room_.notify_one();
      }
      for (Item& item : batch) {
        std::optional<ScanResultEntry> entry;
        if (!run_.stop_requested()) {
          const FolderHandle folder = item.folder ? item.folder->get() : CURRENT_FOLDER;
          entry = engine_.judge_file(run_, judge,
                                     {folder, item.path.c_str() + item.name_at, item.path});
        }
        commit(item.seq, std::move(entry));
      }
    }
  }

  // Results join the list in walk order, whichever judge finishes first.
  void commit(std::uint64_t seq, std::optional<ScanResultEntry> entry) {
    std::lock_guard lock(order_mutex_);
    if (seq != next_commit_) {
      finished_.emplace(seq, std::move(entry));
      return;
    }
    engine_.add_result(std::move(entry));
    ++next_commit_;
    for (auto next = finished_.begin(); next != finished_.end() && next->first == next_commit_;
         next = finished_.erase(next)) {
      engine_.add_result(std::move(next->second));
      ++next_commit_;
    }
  }

  ScanEngine& engine_;
  Worker::Run& run_;
  const std::size_t capacity_;  // batches waiting
  std::mutex mutex_;            // guards the queue and the flags
  std::condition_variable has_batch_, has_room_;
  std::deque<Batch> queue_;
  bool closed_ = false;
  bool stopping_ = false;
  Worker::Run::StopHook hook_;
  std::mutex order_mutex_;  // guards finished_ and next_commit_
  std::map<std::uint64_t, std::optional<ScanResultEntry>> finished_;
  std::uint64_t next_commit_ = 0;
  // The walk's own.
  Batch filling_;
  std::uint64_t next_seq_ = 0;
  std::shared_ptr<UniqueFolder> shared_;
  std::filesystem::path shared_folder_;
  std::vector<std::jthread> judges_;  // last: joined before the rest goes
};

void ScanEngine::scan_worker(Worker::Run& run, const std::vector<std::filesystem::path>& paths,
                             const std::string& scan_type, const ScanCallback& callback,
                             const Pass& pass) {
  run_reported([&] {
    // The program's own data (its signatures, the vault) is never scanned: the vault
    // holds the threats the user put away.
    WalkOptions walk_options;
    const std::optional<FolderId> data_folder = folder_identity(options_.folders.data_folder);
    if (data_folder) walk_options.skip_folders.push_back(*data_folder);
    walk_options.exclusions = pass.rules.exclusions;
    std::optional<Judge> alone;  // judging on this thread, without a pool
    std::optional<Pool> pool;
    if (pass.threads > 1) {
      pool.emplace(*this, run, pass);
    } else {
      alone.emplace(pass, options_);
    }
    const auto take = [&](const FileWalker::FileAt& file) {
      if (pool) {
        pool->submit(file);
      } else {
        add_result(judge_file(run, *alone, file));
      }
    };
    for (const auto& root : paths) {
      if (run.stop_requested()) break;
      if (!path_exists(root)) continue;
      if (data_folder && lies_in_folder(root, *data_folder)) continue;
      if (!is_folder(root)) {
        if (options_.judge_file_roots && !pass.rules.exclusions.covers(root)) {
          take({CURRENT_FOLDER, root.c_str(), root});
        }
        continue;
      }
      const Status walked = FileWalker::walk_at(
          root, take, [&run] { return !run.stop_requested(); }, walk_options);
      if (!walked) console_line("❌ 扫描目录失败 " + utf8_text(root) + ": " + walked.error());
    }
    if (pool) pool->finish();
    if (scan_type == SCAN_TYPE_QUICK) judge_programs(run, paths, pass, data_folder);
    std::vector<ScanResultEntry> results;
    ScanStats stats;
    {
      std::lock_guard lock(mutex_);
      scan_stats_.scan_time = to_epoch_seconds(options_.now()) - scan_stats_.start_time.value_or(0);
      scan_stats_.files_scanned = files_counted_;
      results = scan_results_;
      stats = scan_stats_;
    }
    if (options_.on_finished) {
      options_.on_finished(ScanSummary{scan_type, paths, stats, run.stop_requested()});
    }
    is_scanning_ = false;
    if (!callback) return;
    complete([callback, results = std::move(results), stats]() mutable {
      callback(std::move(results), stats);
    });
  });
  is_scanning_ = false;
}

bool ScanEngine::count_file(Worker::Run& run) {
  {
    // Held by a pause: every judge waits, as one worker would have paused.
    std::shared_lock gate(pause_gate_);
    // Looked at behind the gate, so no file is counted after a stop that ended a pause.
    if (run.stop_requested()) return false;
  }
  if (++files_counted_ % 100 == 0) {
    std::unique_lock gate(pause_gate_);
    pause(run);
  }
  return true;
}

void ScanEngine::judge_programs(Worker::Run& run, const std::vector<std::filesystem::path>& roots,
                                const Pass& pass, const std::optional<FolderId>& data_folder) {
  if (run.stop_requested() || !(pass.rules.startup_programs || pass.rules.running_programs)) {
    return;
  }
  std::vector<std::filesystem::path> programs;
  if (pass.rules.startup_programs) programs = session_start_programs(options_.folders.config_home);
  if (pass.rules.running_programs) {
    for (std::filesystem::path& program : running_programs())
      programs.push_back(std::move(program));
  }
  std::vector<PathText> walked;
  for (const std::filesystem::path& root : roots) {
    if (!root.empty()) walked.push_back(normal_absolute(root).native());
  }
  // Every system program lies in a "system" folder: only digests, rules and name patterns
  // judge them.
  Pass without_words = pass;
  without_words.rules.verdict.path_words = false;
  Judge judge(without_words, options_);
  std::set<std::filesystem::path> seen;  // a startup program that also runs: once
  for (const std::filesystem::path& program : programs) {
    if (run.stop_requested()) return;
    if (!seen.insert(program).second) continue;
    const PathText name = normal_absolute(program).native();
    if (std::any_of(walked.begin(), walked.end(),
                    [&](const PathText& root) { return lies_below(name, root); })) {
      continue;  // judged with its root already
    }
    if (pass.rules.exclusions.covers(program)) continue;
    if (data_folder && lies_in_folder(program, *data_folder)) continue;
    add_result(judge_file(run, judge, {CURRENT_FOLDER, program.c_str(), program}));
  }
}

std::optional<ScanResultEntry> ScanEngine::judge_file(Worker::Run& run, Judge& judge,
                                                      const FileWalker::FileAt& file) {
  const std::filesystem::path& file_path = file.path;
  try {
    if (!count_file(run)) return std::nullopt;
    CheckVerdict verdict =
        judge.checker.check_at(file.folder_fd, file.name, file_path, judge.pass.rules.verdict,
                               [&run] { return !run.stop_requested(); });
    std::optional<ScanResultEntry> entry;
    if (!verdict.is_threat && !verdict.unread.empty()) {
      std::lock_guard lock(mutex_);
      ++scan_stats_.partly_read;
      if (options_.on_unread) options_.on_unread(file_path, verdict.unread);
    }
    if (verdict.is_threat) {
      entry = ScanResultEntry{file_path, std::move(verdict.reason),
                              format_local_time(options_.now(), DISPLAY_TIME_FORMAT),
                              SCAN_STATUS_PENDING, std::move(verdict.details)};
    }
    if (const std::chrono::nanoseconds due = judge.budget.due(); due.count() > 0) {
      if (options_.budget_pause_fn) {
        options_.budget_pause_fn(due);
      } else {
        (void)run.pause_for(due);
      }
    }
    return entry;
  } catch (const std::exception& e) {
    console_line("❌ 扫描文件失败 " + utf8_text(file_path) + ": " + e.what());
  } catch (...) {
    console_line("❌ 扫描文件失败 " + utf8_text(file_path) + ": 未知错误");
  }
  return std::nullopt;
}

void ScanEngine::add_result(std::optional<ScanResultEntry> entry) {
  if (!entry) return;
  std::lock_guard lock(mutex_);
  ++scan_stats_.threats_found;
  scan_results_.push_back(std::move(*entry));
  if (options_.on_threat) options_.on_threat(scan_results_.back());
}

void ScanEngine::pause(Worker::Run& run) {
  if (options_.pause_fn) {
    options_.pause_fn(options_.pause);
    return;
  }
  (void)run.pause_for(options_.pause);
}

}  // namespace quillo
