#include "cleanup/cleanup_system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "platform/path_names.h"
#include "platform/size_text.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

constexpr const char* NOT_ABSOLUTE = "不是绝对路径";
constexpr const char* ROOT_FOLDER = "是根目录";
constexpr const char* HOME_OR_ABOVE = "是主目录或其上级目录";
constexpr const char* DATA_OR_ABOVE = "是数据目录或其上级目录";
constexpr const char* INSIDE_DATA = "位于数据目录中";

void count_failure(CleanupResult& record, const Status& failed, const fs::path& path) {
  ++record.failed;
  record.errors.push_back(failed.error() + ": " + utf8_text(path));
}

std::optional<FolderId> folder_id(const fs::path& path, bool follow_link = false) {
  const Result<EntryInfo> info = entry_info(path, follow_link);
  if (!info || info.value().kind != EntryKind::folder) return std::nullopt;
  return info.value().id;
}

// Whether `inner` is `outer` or lies below it, by the names alone.
bool within(const fs::path& inner, const fs::path& outer) {
  if (inner.empty() || outer.empty()) return false;
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// What a running X server and desktop session keep at the top of the temporary folder: the
// display locks (".X0-lock"), whose loss lets a second server take the display, the socket
// folders, and the services' private folders. Nothing renews their times while they are in
// use, so age says nothing of them; the system's own cleaner leaves them alone too.
bool is_session_file(const fs::path& target, const fs::path& file) {
  const fs::path relative = file.lexically_relative(target);
  if (relative.empty()) return false;
  const std::string top = utf8_text(*relative.begin());
  if (std::next(relative.begin()) == relative.end()) {
    // ".X" digits "-lock"
    constexpr std::string_view LOCK_END = "-lock";
    if (top.size() <= 2 + LOCK_END.size() || !top.starts_with(".X") || !top.ends_with(LOCK_END)) {
      return false;
    }
    const std::string_view display(top.data() + 2, top.size() - 2 - LOCK_END.size());
    return std::all_of(display.begin(), display.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  static constexpr std::string_view SESSION_FOLDERS[] = {".X11-unix", ".ICE-unix", ".XIM-unix",
                                                         ".font-unix", ".Test-unix"};
  return std::find(std::begin(SESSION_FOLDERS), std::end(SESSION_FOLDERS), top) !=
             std::end(SESSION_FOLDERS) ||
         top.starts_with("systemd-private-");
}

// The real folders on the way from the root to a path: with `resolve_last` the folder a link
// at the end leads to, else the entry itself.
std::set<FolderId> real_line(const fs::path& path, bool resolve_last) {
  std::set<FolderId> ids;
  std::error_code ec;
  fs::path real = resolve_last ? fs::weakly_canonical(path, ec)
                               : fs::weakly_canonical(path.parent_path(), ec) / path.filename();
  if (ec) return ids;
  for (;; real = real.parent_path()) {
    if (const auto id = folder_id(real)) ids.insert(*id);
    if (!real.has_relative_path()) break;
  }
  return ids;
}

// Whether a file of a system log folder, by its path there, may go: only a rotated copy
// ("syslog.1", "kern.log.2.gz", "Xorg.0.log.old"), and never what the system keeps whatever
// its age: the login records (which "last" and "lastb" read, rotated ones too), the
// journal, and the package managers' logs, the only history of what was installed.
bool is_removable_system_log(const fs::path& relative) {
  static constexpr std::string_view KEPT_FOLDERS[] = {
      "journal", "apt", "installer", "unattended-upgrades", "aptitude", "dnf", "yum", "zypp",
      "pacman",  "cbs", "dism",      "windowsupdate"};
  static constexpr std::string_view KEPT_NAMES[] = {
      "wtmp",        "btmp",     "lastlog",    "faillog", "dpkg.log",   "alternatives.log",
      "aptitude",    "dnf.",     "hawkey.log", "yum.log", "pacman.log", "zypper.log",
      "history.log", "term.log", "cbs.log",    "dism.log"};
  static constexpr std::string_view ROTATED_ENDS[] = {".gz", ".xz", ".old"};
  std::vector<std::string> parts;
  for (const fs::path& part : relative) parts.push_back(to_lower_text(utf8_text(part)));
  if (parts.empty()) return false;
  const std::string& name = parts.back();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (std::find(std::begin(KEPT_FOLDERS), std::end(KEPT_FOLDERS), parts[i]) !=
        std::end(KEPT_FOLDERS)) {
      return false;
    }
  }
  for (const std::string_view kept : KEPT_NAMES) {
    if (name.starts_with(kept)) return false;
  }
  for (const std::string_view end : ROTATED_ENDS) {
    if (name.size() > end.size() && name.ends_with(end)) return true;
  }
  // ".1" to ".9" after a name
  return name.size() > 2 && name[name.size() - 2] == '.' && name.back() >= '1' &&
         name.back() <= '9';
}

}  // namespace

// Old only when nothing tells of recent use: not written nor read within the limit (a file
// read lately is in use), nor come lately. Extracting an archive or copying with kept times
// sets the access and modification times back, but not the change time, nor the birth time
// where the file system keeps one: they tell when the file really came, as the system's own
// temporary-file cleaner reads them. A link goes without its access time, since the walk
// itself resolves it (to pass over links to folders), which renews it.
bool is_old_file(const EntryInfo& file, double now, double max_age) {
  const auto old = [&](double moment) { return now - moment > max_age; };
  if (!old(file.modified) || !old(file.changed)) return false;
  if (file.born != 0 && !old(file.born)) return false;
  return file.kind != EntryKind::regular || old(file.accessed);
}

// What one category run goes by, fixed at its start.
struct CleanupSystem::Run {
  double max_age = 0;
  const Guard* guard = nullptr;
  PathExclusions excluded;
  // Read once per run: a look at every process for every file would cost far more.
  OpenFiles open;
  std::vector<fs::path> system_logs;
};

namespace {

// Removes one file (a link as a link) unless a program holds it open, and counts it.
void remove_old_file(FolderHandle folder, const NativeChar* name, const fs::path& path,
                     const EntryInfo& info, const OpenFiles& open, CleanupResult& record) {
  if (info.kind == EntryKind::regular &&
      (open.holds(info.id) || file_in_use_at(folder, name, info))) {
    ++record.in_use;
    return;
  }
  if (Status removed = remove_file_at(folder, name); !removed) {
    count_failure(record, removed, path);
    return;
  }
  ++record.deleted;
  record.space_freed += static_cast<std::int64_t>(info.size);
  if (record.removed.size() < CLEANUP_LOG_NAMES_MAX) {
    record.removed.push_back({path, static_cast<std::int64_t>(info.size)});
  }
}

}  // namespace

// The home and data folder as one run finds them: their names, and the identities of the
// real folders and of every folder above them, so a link or bind mount is known too.
class CleanupSystem::Guard {
 public:
  explicit Guard(const KeptFolders& kept)
      : home_(normal_absolute(kept.home)),
        data_(normal_absolute(kept.data_folder)),
        home_line_(home_.empty() ? std::set<FolderId>{} : real_line(home_, true)),
        data_line_(data_.empty() ? std::set<FolderId>{} : real_line(data_, true)) {
    for (const fs::path& folder : {home_, data_}) {
      if (const auto id = folder_id(folder, true)) kept_ids_.push_back(*id);
    }
    home_id_ = folder_id(home_, true);
    data_id_ = folder_id(data_, true);
    for (const fs::path& folder : kept.shared_temp) {
      if (!folder.empty()) shared_temp_.push_back(normal_absolute(folder));
    }
  }

  // Why a target must not be cleaned; empty when it may be.
  std::string refusal(const fs::path& target) const {
    if (!target.is_absolute()) return NOT_ABSOLUTE;
    const fs::path t = normal_absolute(target);
    if (t == t.root_path()) return ROOT_FOLDER;
    // A shared temporary folder above the home is cleaned around it: the walk never enters
    // the home or the data folder. The home or data folder itself stays refused.
    const bool around =
        std::find(shared_temp_.begin(), shared_temp_.end(), t) != shared_temp_.end() &&
        t != home_ && t != data_;
    if (!around && within(home_, t)) return HOME_OR_ABOVE;
    if (!around && within(data_, t)) return DATA_OR_ABOVE;
    if (within(t, data_)) return INSIDE_DATA;
    if (const auto id = folder_id(t)) {
      if (around ? id == home_id_ : home_line_.count(*id) > 0) return HOME_OR_ABOVE;
      if (around ? id == data_id_ : data_line_.count(*id) > 0) return DATA_OR_ABOVE;
    }
    if (data_id_ && real_line(t, false).count(*data_id_)) return INSIDE_DATA;
    return {};
  }

  // The folders a walk never enters, wherever it meets them.
  const std::vector<FolderId>& kept_ids() const { return kept_ids_; }

 private:
  fs::path home_;
  fs::path data_;
  std::set<FolderId> home_line_;
  std::set<FolderId> data_line_;
  std::vector<FolderId> kept_ids_;
  std::optional<FolderId> home_id_;
  std::optional<FolderId> data_id_;
  std::vector<fs::path> shared_temp_;
};

KeptFolders KeptFolders::of(const KnownFolders& folders) {
  KeptFolders kept{folders.home, folders.data_folder, {folders.user_temp, folders.system_temp}, {}};
  for (const fs::path& folder : folders.log_folders) {
    if (!within(normal_absolute(folder), normal_absolute(folders.home))) {
      kept.system_logs.push_back(folder);
    }
  }
  return kept;
}

CleanupSystem::CleanupSystem(CleanupTargets targets, Trash trash, NowFn now, KeptFolders kept,
                             ExclusionsFn exclusions, OpenFilesFn open_files)
    : cleanup_targets_(std::move(targets)),
      trash_(std::move(trash)),
      now_(std::move(now)),
      kept_(std::move(kept)),
      exclusions_(std::move(exclusions)),
      open_files_(std::move(open_files)) {}

PathExclusions CleanupSystem::exclusions() const {
  return exclusions_ ? exclusions_() : PathExclusions{};
}

CleanupTargets CleanupSystem::default_targets(const KnownFolders& folders) {
  return {
      {CLEANUP_TEMP, {utf8_path(folders.temp), folders.user_temp, folders.system_temp}},
      {CLEANUP_CACHE, folders.browser_caches},
      {CLEANUP_LOGS, folders.log_folders},
      {CLEANUP_RECYCLE_BIN, {}},
  };
}

CleanupLogRecord trash_emptying_record(const TrashContents& before, const TrashContents& after,
                                       const OpResult& emptied) {
  CleanupLogRecord record;
  record.category = CLEANUP_RECYCLE_BIN;
  record.files = std::max<std::int64_t>(0, before.files - after.files);
  record.bytes = std::max<std::int64_t>(0, before.bytes - after.bytes);
  record.failures = after.files;
  if (!emptied.success) record.error = emptied.message;
  return record;
}

CleanupLogRecord run_record(std::string_view category, const CleanupResult& run) {
  CleanupLogRecord record;
  record.category = category;
  record.files = run.deleted;
  record.bytes = run.space_freed;
  record.failures = run.failed;
  record.removed = run.removed;
  record.in_use = run.in_use;
  return record;
}

CleanupLogRecord failed_run_record(std::string_view category, const std::string& error) {
  CleanupLogRecord record;
  record.category = category;
  record.error = error;
  return record;
}

std::string_view cleanup_category_name(std::string_view category) {
  static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
      {CLEANUP_TEMP, "临时文件"},
      {CLEANUP_CACHE, "缓存文件"},
      {CLEANUP_LOGS, "日志文件"},
      {CLEANUP_RECYCLE_BIN, "回收站"}};
  for (const auto& [key, name] : NAMES) {
    if (key == category) return name;
  }
  return category;
}

std::string cleanup_summary_line(std::string_view name, std::int64_t deleted, std::int64_t bytes) {
  return std::string(name) + ": 删除" + std::to_string(deleted) + "个文件，释放" + kb_text(bytes);
}

bool CleanupSystem::is_refused_target_line(const std::string& line) {
  return line.starts_with(REFUSED_TARGET_LINE);
}

Result<CleanupResult> CleanupSystem::cleanup_category(const std::string& category, int days) const {
  try {
    CleanupResult record;
    const auto start = now_();
    const Guard guard(kept_);
    Run run{static_cast<double>(days) * 86400, &guard, exclusions(), {}, {}};
    for (const fs::path& folder : kept_.system_logs) {
      if (!folder.empty()) run.system_logs.push_back(normal_absolute(folder));
    }
    bool looked = false;
    for (const auto& [key, targets] : cleanup_targets_) {
      if (key != category) continue;
      if (!looked && open_files_) run.open = open_files_();
      looked = true;
      for (const fs::path& target : targets) {
        if (Status cleaned = clean_target(target, run, record); !cleaned) {
          return Result<CleanupResult>::failure(cleaned);
        }
      }
    }
    record.cleanup_time = std::chrono::duration<double>(now_() - start).count();
    return record;
  } catch (const std::exception& e) {
    return Result<CleanupResult>::failure(e.what());
  }
}

Status CleanupSystem::clean_target(const fs::path& target, const Run& run,
                                   CleanupResult& record) const {
  const PathExclusions& excluded = run.excluded;
  const Guard& guard = *run.guard;
  if (target.empty() || excluded.covers(target)) return {};
  if (const std::string why = guard.refusal(target); !why.empty()) {
    record.errors.push_back(REFUSED_TARGET_LINE + utf8_text(target) + "（" + why + "）");
    return {};
  }
  // The target itself is taken as it is: a link is never followed out of it.
  const Result<EntryInfo> target_info = entry_info(target, false);
  if (!target_info) return {};  // missing: nothing to clean
  const EntryInfo& st = target_info.value();
  // The system's log folder, and a target below it, where only rotated copies go.
  std::optional<fs::path> log_folder;
  for (const fs::path& folder : run.system_logs) {
    if (within(normal_absolute(target), folder)) log_folder = folder;
  }
  if (st.kind == EntryKind::folder) {
    WalkOptions options{.follow_root_link = false,
                        .one_file_system = true,
                        .skip_folders = guard.kept_ids(),
                        .exclusions = excluded};
    const Status walked = FileWalker::walk_at(
        target,
        [&](const FileWalker::FileAt& file) {
          if (is_session_file(target, file.path)) return;
          if (log_folder && !is_removable_system_log(file.path.lexically_relative(*log_folder))) {
            return;
          }
          const Result<EntryInfo> info = entry_info_at(file.folder_fd, file.name, false);
          if (!info) {
            count_failure(record, info.status(), file.path);
            return;
          }
          const EntryInfo& file_st = info.value();
          const double now = to_epoch_seconds(now_());
          // Sockets, pipes and devices belong to running programs: only files and links go.
          const bool regular = file_st.kind == EntryKind::regular;
          if (!regular && file_st.kind != EntryKind::symlink) return;
          if (!is_old_file(file_st, now, run.max_age)) return;
          remove_old_file(file.folder_fd, file.name, file.path, file_st, run.open, record);
        },
        {}, std::move(options));
    return walked;
  }
  // A target that is a file goes whatever its age; a link to a file goes as a link, never
  // its target. Anything else (a link to a folder, a device, a pipe) is passed over.
  const Result<EntryInfo> pointed = entry_info(target, true);
  const bool link_to_file =
      st.kind == EntryKind::symlink && pointed && pointed.value().kind == EntryKind::regular;
  if (st.kind != EntryKind::regular && !link_to_file) return {};
  if (log_folder && !is_removable_system_log(target.lexically_relative(*log_folder))) return {};
  remove_old_file(CURRENT_FOLDER, target.c_str(), target, st, run.open, record);
  return {};
}

CleanupSystem CleanupSystem::with_exclusions(PathExclusions excluded) const {
  CleanupSystem copy = *this;
  copy.exclusions_ = [excluded = std::move(excluded)] { return excluded; };
  return copy;
}

Result<CleanupResult> CleanupSystem::cleanup_temp_files(int days) const {
  return cleanup_category(CLEANUP_TEMP, days);
}
Result<CleanupResult> CleanupSystem::cleanup_cache(int days) const {
  return cleanup_category(CLEANUP_CACHE, days);
}
Result<CleanupResult> CleanupSystem::cleanup_logs(int days) const {
  return cleanup_category(CLEANUP_LOGS, days);
}

OpResult CleanupSystem::cleanup_recycle_bin() const {
  try {
    const Status emptied = trash_.empty(exclusions());
    if (!emptied) return {false, "清空回收站失败: " + emptied.error()};
    return {true, "回收站已清空"};
  } catch (const std::exception& e) {
    return {false, std::string("清空回收站失败: ") + e.what()};
  }
}

FullCleanupResult CleanupSystem::full_cleanup(int days) const {
  FullCleanupResult full;
  full.results = {{CLEANUP_TEMP, std::nullopt},
                  {CLEANUP_CACHE, std::nullopt},
                  {CLEANUP_LOGS, std::nullopt},
                  {CLEANUP_RECYCLE_BIN, std::nullopt}};
  std::vector<std::string> lines;
  const auto record = [&](std::size_t slot, Result<CleanupResult> result, std::string_view done,
                          const char* failed) {
    if (result) {
      lines.push_back(
          cleanup_summary_line(done, result.value().deleted, result.value().space_freed));
      full.results[slot].second = std::move(result).value();
    } else {
      full.success = false;
      lines.push_back(failed + result.error());
    }
  };
  record(0, cleanup_temp_files(days), cleanup_category_name(CLEANUP_TEMP), "临时文件清理失败: ");
  record(1, cleanup_cache(days), cleanup_category_name(CLEANUP_CACHE), "缓存清理失败: ");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) full.message += '\n';
    full.message += lines[i];
  }
  return full;
}

}  // namespace quillo
