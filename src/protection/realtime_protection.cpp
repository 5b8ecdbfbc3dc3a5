#include "protection/realtime_protection.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "platform/console.h"
#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "protection/last_check_table.h"
#include "scan/virus_database.h"

namespace quillo {

RealTimeProtectionOptions RealTimeProtectionOptions::for_folders(const KnownFolders& folders) {
  RealTimeProtectionOptions options;
  options.watched_directories = {folders.home / "Downloads", folders.home / "Desktop",
                                 folders.system_drive, folders.appdata};
  options.data_folder = folders.data_folder;
  return options;
}

RealTimeProtection::RealTimeProtection(const VirusDatabase& virus_db,
                                       RealTimeProtectionOptions options)
    : virus_db_(virus_db), options_(std::move(options)) {}

RealTimeProtection::~RealTimeProtection() { shutdown(); }

OpResult RealTimeProtection::start_monitoring() {
  if (is_monitoring_) return {false, PROTECTION_ALREADY_RUNNING};
  if (worker_.is_shut_down()) return {false, "启动实时防护失败: 程序正在退出"};
  is_monitoring_ = true;
  try {
    (void)worker_.start([this](Worker::Run& run) { monitor_worker(run); });
  } catch (const std::exception& e) {
    is_monitoring_ = false;
    return {false, std::string("启动实时防护失败: ") + e.what()};
  }
  return {true, PROTECTION_STARTED};
}

OpResult RealTimeProtection::stop_monitoring() {
  is_monitoring_ = false;
  worker_.request_stop();
  return {true, PROTECTION_STOPPED};
}

void RealTimeProtection::shutdown() {
  (void)stop_monitoring();
  worker_.shutdown();
}

void RealTimeProtection::monitor_worker(Worker::Run& run) {
  try {
    LastCheckTable last_check;
    while (!run.stop_requested()) {
      try {
        const Status polled = poll_cycle(run, last_check);
        if (!polled) console_line("❌ 实时监控出错: " + polled.error());
        (void)run.pause_for(polled ? options_.cycle_pause : options_.error_pause);
      } catch (const std::exception& e) {
        console_line(std::string("❌ 实时监控出错: ") + e.what());
        (void)run.pause_for(options_.error_pause);
      }
    }
  } catch (...) {
    // Only the table itself failing to be made lands here; the worker ends quietly.
  }
}

Status RealTimeProtection::poll_cycle(Worker::Run& run, LastCheckTable& last_check) {
  const double current_time =
      std::chrono::duration<double>(options_.steady_now().time_since_epoch()).count();
  const auto steady_start = std::chrono::steady_clock::now();
  const auto keep_going = [&run] { return !run.stop_requested(); };
  // The program's own data is never watched: the vault holds threats the user put away.
  WalkOptions walk_options;
  const std::optional<FolderId> data_folder = folder_identity(options_.data_folder);
  if (data_folder) walk_options.skip_folders.push_back(*data_folder);
  for (const std::filesystem::path& folder : options_.watched_directories) {
    if (!keep_going()) break;
    if (!is_folder(folder)) continue;
    if (data_folder && lies_in_folder(folder, *data_folder)) continue;
    const Status walked = FileWalker::walk_at(
        folder, [&](const FileWalker::FileAt& file) { check_one(file, current_time, last_check); },
        keep_going, walk_options);
    if (!walked) return walked;
  }
  tracked_keys_ = last_check.size();
  tracked_bytes_ = last_check.memory_bytes();
  last_cycle_seconds_ =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - steady_start).count();
  ++cycles_completed_;
  return {};
}

void RealTimeProtection::check_one(const FileWalker::FileAt& file, double current_time,
                                   LastCheckTable& last_check) {
  const std::filesystem::path& path = file.path;
  struct stat st;
  if (::fstatat(file.folder_fd, file.name, &st, 0) != 0) {
    // A file gone between the listing and this read is simply no longer there to watch.
    if (errno == ENOENT || errno == ENOTDIR) return;
    console_line("❌ 实时监控出错: " + errno_text(errno) + ": " + path.string());
    return;
  }
  std::string file_key = path.native();
  file_key += ':';
  file_key += std::to_string(st.st_size);
  const std::uint64_t key = LastCheckTable::hash_key(file_key);
  double checked_at = 0;
  if (last_check.find(key, checked_at) && !(current_time - checked_at > options_.recheck_seconds)) {
    return;
  }
  CheckVerdict verdict = virus_db_.check_file_at(file.folder_fd, file.name, path);
  if (verdict.is_threat) {
    {
      std::lock_guard lock(log_mutex_);
      protection_log_.push_back({path, verdict.reason,
                                 format_local_time(options_.now(), DISPLAY_TIME_FORMAT),
                                 PROTECTION_ACTION_DETECTED});
      while (protection_log_.size() > options_.log_capacity) protection_log_.pop_front();
      ++detections_;
    }
    trigger_alert(path, verdict.reason);
  }
  last_check.store(key, current_time);
}

void RealTimeProtection::trigger_alert(const std::filesystem::path& file_path,
                                       const std::string& reason) {
  try {
    console_line("⚠️ 实时防护警报: " + file_path.string() + " - " + reason);
    AlertRecord record;
    record.file = file_path.string();
    record.reason = reason;
    record.time = format_local_time(options_.now(), DISPLAY_TIME_FORMAT);
    const Status written =
        append_alert_record(options_.data_folder, record, options_.alert_log_limit);
    if (!written) console_line("❌ 触发警报失败: " + written.error());
  } catch (const std::exception& e) {
    console_line(std::string("❌ 触发警报失败: ") + e.what());
  }
}

std::uint64_t RealTimeProtection::detection_count() const {
  std::lock_guard lock(log_mutex_);
  return detections_;
}

std::vector<ProtectionLogEntry> RealTimeProtection::newest_entries(std::size_t count) const {
  std::lock_guard lock(log_mutex_);
  const std::size_t first = protection_log_.size() > count ? protection_log_.size() - count : 0;
  return {protection_log_.begin() + static_cast<std::ptrdiff_t>(first), protection_log_.end()};
}

std::optional<std::string> RealTimeProtection::newest_time() const {
  std::lock_guard lock(log_mutex_);
  if (protection_log_.empty()) return std::nullopt;
  return protection_log_.back().time;
}

void RealTimeProtection::clear_protection_log() {
  std::lock_guard lock(log_mutex_);
  protection_log_.clear();
  detections_ = 0;
}

}  // namespace quillo
