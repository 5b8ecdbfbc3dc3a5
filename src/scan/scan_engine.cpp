#include "scan/scan_engine.h"

#include <exception>

#include "platform/console.h"
#include "platform/file_walker.h"
#include "platform/fs_ops.h"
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
  }
  ScanRules rules = options_.rules ? options_.rules() : ScanRules{};
  is_scanning_ = true;
  try {
    (void)worker_.start([this, paths, scan_type, callback = std::move(callback),
                         rules = std::move(rules)](Worker::Run& run) {
      // The budget measures the worker's own thread, so it is made on it.
      Pass pass{rules, CpuBudget(rules.cpu_percent, options_.thread_cpu, options_.steady_now)};
      scan_worker(run, paths, scan_type, callback, pass);
    });
  } catch (const std::exception& e) {
    is_scanning_ = false;
    return {false, std::string("启动扫描失败: ") + e.what()};
  }
  return {true, "开始" + scan_type};
}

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

void ScanEngine::scan_worker(Worker::Run& run, const std::vector<std::filesystem::path>& paths,
                             const std::string& scan_type, const ScanCallback& callback,
                             Pass& pass) {
  run_reported([&] {
    // The program's own data (its signatures, the vault) is never scanned: the vault
    // holds the threats the user put away.
    WalkOptions walk_options;
    const std::optional<FolderId> data_folder = folder_identity(options_.folders.data_folder);
    if (data_folder) walk_options.skip_folders.push_back(*data_folder);
    walk_options.exclusions = pass.rules.exclusions;
    for (const auto& root : paths) {
      if (run.stop_requested()) break;
      if (!path_exists(root)) continue;
      if (data_folder && lies_in_folder(root, *data_folder)) continue;
      scan_directory(run, root, walk_options, pass);
    }
    std::vector<ScanResultEntry> results;
    ScanStats stats;
    {
      std::lock_guard lock(mutex_);
      scan_stats_.scan_time = to_epoch_seconds(options_.now()) - scan_stats_.start_time.value_or(0);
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

void ScanEngine::scan_directory(Worker::Run& run, const std::filesystem::path& directory,
                                const WalkOptions& walk_options, Pass& pass) {
  const Status walked = FileWalker::walk_at(
      directory, [&](const FileWalker::FileAt& file) { scan_one_file(run, file, pass); },
      [&run] { return !run.stop_requested(); }, walk_options);
  if (!walked) console_line("❌ 扫描目录失败 " + utf8_text(directory) + ": " + walked.error());
}

void ScanEngine::scan_one_file(Worker::Run& run, const FileWalker::FileAt& file, Pass& pass) {
  const std::filesystem::path& file_path = file.path;
  try {
    std::int64_t scanned;
    {
      std::lock_guard lock(mutex_);
      scanned = ++scan_stats_.files_scanned;
    }
    CheckVerdict verdict =
        virus_db_.check_file_at(file.folder_fd, file.name, file_path, pass.rules.verdict);
    if (verdict.is_threat) {
      ScanResultEntry entry{file_path, std::move(verdict.reason),
                            format_local_time(options_.now(), DISPLAY_TIME_FORMAT),
                            SCAN_STATUS_PENDING};
      std::lock_guard lock(mutex_);
      ++scan_stats_.threats_found;
      scan_results_.push_back(std::move(entry));
    }
    if (scanned % 100 == 0) pause(run);
    if (const std::chrono::nanoseconds due = pass.budget.due(); due.count() > 0) {
      if (options_.budget_pause_fn) {
        options_.budget_pause_fn(due);
      } else {
        (void)run.pause_for(due);
      }
    }
  } catch (const std::exception& e) {
    console_line("❌ 扫描文件失败 " + utf8_text(file_path) + ": " + e.what());
  } catch (...) {
    console_line("❌ 扫描文件失败 " + utf8_text(file_path) + ": 未知错误");
  }
}

void ScanEngine::pause(Worker::Run& run) {
  if (options_.pause_fn) {
    options_.pause_fn(options_.pause);
    return;
  }
  (void)run.pause_for(options_.pause);
}

}  // namespace quillo
