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

// Removes one file (a link as a link) unless it is in use, and counts it.
void remove_old_file(FolderHandle folder, const NativeChar* name, const fs::path& path,
                     const EntryInfo& info, CleanupResult& record) {
  if (info.kind == EntryKind::regular && file_in_use_at(folder, name, info)) return;
  if (Status removed = remove_file_at(folder, name); !removed) {
    count_failure(record, removed, path);
    return;
  }
  ++record.deleted;
  record.space_freed += static_cast<std::int64_t>(info.size);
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

CleanupSystem::CleanupSystem(CleanupTargets targets, Trash trash, NowFn now, KeptFolders kept,
                             ExclusionsFn exclusions)
    : cleanup_targets_(std::move(targets)),
      trash_(std::move(trash)),
      now_(std::move(now)),
      kept_(std::move(kept)),
      exclusions_(std::move(exclusions)) {}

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
  return {CLEANUP_RECYCLE_BIN, std::max<std::int64_t>(0, before.files - after.files),
          std::max<std::int64_t>(0, before.bytes - after.bytes), after.files,
          emptied.success ? std::string() : emptied.message};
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
    const double max_age = static_cast<double>(days) * 86400;
    const Guard guard(kept_);
    const PathExclusions excluded = exclusions();
    for (const auto& [key, targets] : cleanup_targets_) {
      if (key != category) continue;
      for (const fs::path& target : targets) {
        if (Status cleaned = clean_target(target, max_age, guard, excluded, record); !cleaned) {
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

Status CleanupSystem::clean_target(const fs::path& target, double max_age, const Guard& guard,
                                   const PathExclusions& excluded, CleanupResult& record) const {
  if (target.empty() || excluded.covers(target)) return {};
  if (const std::string why = guard.refusal(target); !why.empty()) {
    record.errors.push_back(REFUSED_TARGET_LINE + utf8_text(target) + "（" + why + "）");
    return {};
  }
  // The target itself is taken as it is: a link is never followed out of it.
  const Result<EntryInfo> target_info = entry_info(target, false);
  if (!target_info) return {};  // missing: nothing to clean
  const EntryInfo& st = target_info.value();
  if (st.kind == EntryKind::folder) {
    WalkOptions options{.follow_root_link = false,
                        .one_file_system = true,
                        .skip_folders = guard.kept_ids(),
                        .exclusions = excluded};
    const Status walked = FileWalker::walk_at(
        target,
        [&](const FileWalker::FileAt& file) {
          if (is_session_file(target, file.path)) return;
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
          // Old only when neither written nor read within the limit: a file read lately is
          // in use. A link goes by its own modification time alone, since the walk itself
          // resolves it (to pass over links to folders), which renews its access time.
          const bool read_lately = regular && !(now - file_st.accessed > max_age);
          if (!(now - file_st.modified > max_age) || read_lately) return;
          remove_old_file(file.folder_fd, file.name, file.path, file_st, record);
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
  remove_old_file(CURRENT_FOLDER, target.c_str(), target, st, record);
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
