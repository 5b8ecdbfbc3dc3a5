#include "cleanup/cleanup_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "platform/path_names.h"
#include "platform/size_text.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using FolderId = std::pair<dev_t, ino_t>;

constexpr const char* NOT_ABSOLUTE = "不是绝对路径";
constexpr const char* ROOT_FOLDER = "是根目录";
constexpr const char* HOME_OR_ABOVE = "是主目录或其上级目录";
constexpr const char* DATA_OR_ABOVE = "是数据目录或其上级目录";
constexpr const char* INSIDE_DATA = "位于数据目录中";

double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void count_failure(CleanupResult& record, int error_number, const fs::path& path) {
  ++record.failed;
  record.errors.push_back(errno_text(error_number) + ": " + path.string());
}

std::optional<FolderId> folder_id(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

// Whether `inner` is `outer` or lies below it, by the names alone.
bool within(const fs::path& inner, const fs::path& outer) {
  if (inner.empty() || outer.empty()) return false;
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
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

// Whether another program uses the file: it holds an advisory lock on it, or the name now
// leads elsewhere. Best effort: a file that cannot be opened for the probe counts as free,
// since its removal needs only the folder's permission.
bool in_use(int folder_fd, const char* name, const struct stat& st) {
  const UniqueFd probe(
      ::openat(folder_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!probe.valid()) return false;
  const int fd = probe.get();
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return false;
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return true;
  // Record locks first: where flock is emulated with them (NFS), the probe's own flock would
  // look like another's lock.
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &query) != 0) {
    query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &query) != 0) query.l_type = F_UNLCK;
  }
  if (query.l_type != F_UNLCK) return true;
  return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Removes one file (a link as a link) unless it is in use, and counts it.
void remove_file(int folder_fd, const char* name, const fs::path& path, const struct stat& st,
                 CleanupResult& record) {
  if (S_ISREG(st.st_mode) && in_use(folder_fd, name, st)) return;
  if (::unlinkat(folder_fd, name, 0) != 0) {
    count_failure(record, errno, path);
    return;
  }
  ++record.deleted;
  record.space_freed += st.st_size;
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
    struct stat st;
    for (const fs::path& folder : {home_, data_}) {
      if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        kept_ids_.emplace_back(st.st_dev, st.st_ino);
      }
    }
    if (!data_.empty() && ::stat(data_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      data_id_ = FolderId{st.st_dev, st.st_ino};
    }
  }

  // Why a target must not be cleaned; empty when it may be.
  std::string refusal(const fs::path& target) const {
    if (!target.is_absolute()) return NOT_ABSOLUTE;
    const fs::path t = normal_absolute(target);
    if (t == t.root_path()) return ROOT_FOLDER;
    if (within(home_, t)) return HOME_OR_ABOVE;
    if (within(data_, t)) return DATA_OR_ABOVE;
    if (within(t, data_)) return INSIDE_DATA;
    if (const auto id = folder_id(t)) {
      if (home_line_.count(*id)) return HOME_OR_ABOVE;
      if (data_line_.count(*id)) return DATA_OR_ABOVE;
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
  std::optional<FolderId> data_id_;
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
  const fs::path cache = folders.home / ".cache";
  return {
      {CLEANUP_TEMP, {folders.temp, folders.user_temp, folders.system_temp}},
      {CLEANUP_CACHE,
       {cache / "chromium/Default/Cache", cache / "google-chrome/Default/Cache",
        cache / "mozilla/firefox"}},
      {CLEANUP_LOGS, {folders.system_logs, folders.home / ".local/share/xorg"}},
      {CLEANUP_RECYCLE_BIN, {}},
  };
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
    record.errors.push_back(REFUSED_TARGET_LINE + target.string() + "（" + why + "）");
    return {};
  }
  struct stat st;
  // The target itself is taken as it is: a link is never followed out of it.
  if (::lstat(target.c_str(), &st) != 0) return {};  // missing: nothing to clean
  if (S_ISDIR(st.st_mode)) {
    WalkOptions options{.follow_root_link = false,
                        .one_file_system = true,
                        .skip_folders = guard.kept_ids(),
                        .exclusions = excluded};
    const Status walked = FileWalker::walk_at(
        target,
        [&](const FileWalker::FileAt& file) {
          struct stat file_st;
          if (::fstatat(file.folder_fd, file.name, &file_st, AT_SYMLINK_NOFOLLOW) != 0) {
            count_failure(record, errno, file.path);
            return;
          }
          const double now = to_epoch_seconds(now_());
          // Sockets, pipes and devices belong to running programs: only files and links go.
          if (!S_ISREG(file_st.st_mode) && !S_ISLNK(file_st.st_mode)) return;
          // Old only when neither written nor read within the limit: a file read lately is
          // in use. A link goes by its own modification time alone, since the walk itself
          // resolves it (to pass over links to folders), which renews its access time.
          const bool read_lately =
              S_ISREG(file_st.st_mode) && !(now - seconds_of(file_st.st_atim) > max_age);
          if (!(now - seconds_of(file_st.st_mtim) > max_age) || read_lately) return;
          remove_file(file.folder_fd, file.name, file.path, file_st, record);
        },
        {}, std::move(options));
    return walked;
  }
  // A target that is a file goes whatever its age; a link to a file goes as a link, never
  // its target. Anything else (a link to a folder, a device, a pipe) is passed over.
  struct stat pointed;
  const bool link_to_file =
      S_ISLNK(st.st_mode) && ::stat(target.c_str(), &pointed) == 0 && S_ISREG(pointed.st_mode);
  if (!S_ISREG(st.st_mode) && !link_to_file) return {};
  remove_file(AT_FDCWD, target.c_str(), target, st, record);
  return {};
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
  const auto record = [&](std::size_t slot, Result<CleanupResult> result, const char* done,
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
  record(0, cleanup_temp_files(days), "临时文件", "临时文件清理失败: ");
  record(1, cleanup_cache(days), "缓存文件", "缓存清理失败: ");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) full.message += '\n';
    full.message += lines[i];
  }
  return full;
}

}  // namespace quillo
