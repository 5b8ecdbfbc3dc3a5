#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logs_help/program_logs.h"
#include "platform/fs_ops.h"
#include "platform/known_folders.h"
#include "platform/open_files.h"
#include "platform/path_names.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "platform/trash.h"

namespace quillo {

inline constexpr const char* CLEANUP_TEMP = "temp_files";
inline constexpr const char* CLEANUP_CACHE = "cache_files";
inline constexpr const char* CLEANUP_LOGS = "log_files";
inline constexpr const char* CLEANUP_RECYCLE_BIN = "recycle_bin";
// Files older than this many days are removed unless a run says otherwise.
inline constexpr int DEFAULT_CLEAN_DAYS = 7;

// The outcome of one category run.
struct CleanupResult {
  bool success = true;
  std::int64_t deleted = 0;
  std::int64_t failed = 0;
  std::int64_t space_freed = 0;  // bytes
  std::vector<std::string> errors;
  double cleanup_time = 0;  // seconds
  // Old files left alone because a program holds them open: neither removed nor failed.
  std::int64_t in_use = 0;
  // The removed files, the first CLEANUP_LOG_NAMES_MAX of them; `deleted` counts them all.
  std::vector<RemovedFile> removed;
};

// The outcome of the full cleanup: each category key with its record, or none.
struct FullCleanupResult {
  bool success = true;
  std::string message;
  std::vector<std::pair<std::string, std::optional<CleanupResult>>> results;
};

// Category keys with their target paths, in order.
using CleanupTargets = std::vector<std::pair<std::string, std::vector<std::filesystem::path>>>;

// The folders no cleanup may touch, whatever the targets say.
struct KeptFolders {
  std::filesystem::path home;
  std::filesystem::path data_folder;
  // The temporary folders every user shares (/tmp, /var/tmp): one that holds the home (a
  // guest session's) is cleaned around the home and the data folder instead of refused.
  std::vector<std::filesystem::path> shared_temp;
  // The system's log folders (/var/log): there only rotated copies go, and never the login
  // records, the journal or the package managers' logs.
  std::vector<std::filesystem::path> system_logs{};

  // The system's log folders are the log targets outside the home.
  static KeptFolders of(const KnownFolders& folders);
};

// Where the daily cleanup's notice sends the user for the names of the removed files.
inline constexpr const char* CLEANUP_LIST_NOTE = "，删除的文件列表见 cleanup.log";

// How the line that a refused target adds to a run's `errors` begins.
inline constexpr const char* REFUSED_TARGET_LINE = "已跳过不安全的清理目标: ";

// The log record of one emptying of the trash, from its contents before and after: what is
// left was not removed; what came meanwhile is not counted as removed.
CleanupLogRecord trash_emptying_record(const TrashContents& before, const TrashContents& after,
                                       const OpResult& emptied);

// The log record of a category run, and of one that failed as a whole with `error`.
CleanupLogRecord run_record(std::string_view category, const CleanupResult& run);
CleanupLogRecord failed_run_record(std::string_view category, const std::string& error);

// Whether a file (or link) has been left alone longer than `max_age` seconds at `now`: not
// written, changed, made (where the file system keeps that) nor, for a file, read since.
bool is_old_file(const EntryInfo& file, double now, double max_age);

// A category's name in words ("临时文件" for temp_files), for what the user reads; the key
// itself for one that is not known.
std::string_view cleanup_category_name(std::string_view category);
// "{name}: 删除{deleted}个文件，释放{kb}KB", as the full cleanup and the page give a run.
std::string cleanup_summary_line(std::string_view name, std::int64_t deleted, std::int64_t bytes);

// Deletes old files from fixed temporary, cache and log folders and empties the trash.
// Every removal is made relative to an open folder handle, never through a symbolic link,
// so nothing outside the targets can be removed. A target that is relative, the root, the
// home or data folder or above them (but for a shared temporary folder above them), or
// inside the data folder is refused; the walk never
// enters the home or data folder, nor leaves the file system of its target.
class CleanupSystem {
 public:
  using ExclusionsFn = std::function<PathExclusions()>;
  using OpenFilesFn = std::function<OpenFiles()>;
  // `exclusions` is asked at every run: nothing it covers is removed or walked.
  // `open_files` is asked once at the start of every category run.
  CleanupSystem(CleanupTargets targets, Trash trash, NowFn now = system_now,
                KeptFolders kept = KeptFolders::of(KnownFolders::from_environment()),
                ExclusionsFn exclusions = {}, OpenFilesFn open_files = default_open_files);
  static OpenFiles default_open_files() { return OpenFiles::of_processes(); }
  static CleanupTargets default_targets(const KnownFolders& folders);

  // Whether a line of a run's `errors` tells of a refused target rather than a file.
  static bool is_refused_target_line(const std::string& line);

  // The bare error text on a failure.
  Result<CleanupResult> cleanup_category(const std::string& category,
                                         int days = DEFAULT_CLEAN_DAYS) const;
  Result<CleanupResult> cleanup_temp_files(int days = DEFAULT_CLEAN_DAYS) const;
  Result<CleanupResult> cleanup_cache(int days = DEFAULT_CLEAN_DAYS) const;
  Result<CleanupResult> cleanup_logs(int days = DEFAULT_CLEAN_DAYS) const;
  OpResult cleanup_recycle_bin() const;
  FullCleanupResult full_cleanup(int days = DEFAULT_CLEAN_DAYS) const;

  const CleanupTargets& cleanup_targets() const { return cleanup_targets_; }
  // The same cleanup with its exclusions fixed: for a run on another thread, which must not
  // ask the settings.
  CleanupSystem with_exclusions(PathExclusions excluded) const;

 private:
  class Guard;
  // A walk that fails ends the category with its failure.
  struct Run;
  Status clean_target(const std::filesystem::path& target, const Run& run,
                      CleanupResult& record) const;
  PathExclusions exclusions() const;

  CleanupTargets cleanup_targets_;
  Trash trash_;
  NowFn now_;
  KeptFolders kept_;
  ExclusionsFn exclusions_;
  OpenFilesFn open_files_;
};

}  // namespace quillo
