#include "cleanup/cleanup_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include "platform/file_walker.h"
#include "platform/fs_ops.h"

namespace quillo {
namespace {

double modified_seconds(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

void count_failure(CleanupResult& record, int error_number, const std::filesystem::path& path) {
  ++record.failed;
  record.errors.push_back(errno_text(error_number) + ": " + path.string());
}

std::string summary_line(const char* name, const CleanupResult& record) {
  return std::string(name) + ": 删除" + std::to_string(record.deleted) + "个文件，释放" +
         std::to_string(record.space_freed / 1024) + "KB";
}

}  // namespace

CleanupSystem::CleanupSystem(CleanupTargets targets, Trash trash, NowFn now)
    : cleanup_targets_(std::move(targets)), trash_(std::move(trash)), now_(std::move(now)) {}

CleanupTargets CleanupSystem::default_targets(const KnownFolders& folders) {
  const std::filesystem::path cache = folders.home / ".cache";
  return {
      {CLEANUP_TEMP, {folders.temp, folders.user_temp, folders.system_temp}},
      {CLEANUP_CACHE,
       {cache / "chromium/Default/Cache", cache / "google-chrome/Default/Cache",
        cache / "mozilla/firefox"}},
      {CLEANUP_LOGS, {folders.system_logs, folders.home / ".local/share/xorg"}},
      {CLEANUP_RECYCLE_BIN, {}},
  };
}

Result<CleanupResult> CleanupSystem::cleanup_category(const std::string& category,
                                                      int days) const {
  try {
    CleanupResult record;
    const auto start = now_();
    const double max_age = static_cast<double>(days) * 86400;
    for (const auto& [key, targets] : cleanup_targets_) {
      if (key != category) continue;
      for (const std::filesystem::path& target : targets) clean_target(target, max_age, record);
    }
    record.cleanup_time = std::chrono::duration<double>(now_() - start).count();
    return record;
  } catch (const std::exception& e) {
    return Result<CleanupResult>::failure(e.what());
  }
}

void CleanupSystem::clean_target(const std::filesystem::path& target, double max_age,
                                 CleanupResult& record) const {
  if (target.empty()) return;
  struct stat st;
  // The target itself is taken as it is: a link is never followed out of it.
  if (::lstat(target.c_str(), &st) != 0) return;  // missing: nothing to clean
  if (S_ISDIR(st.st_mode)) {
    const Status walked = FileWalker::walk_at(
        target,
        [&](const FileWalker::FileAt& file) {
          struct stat file_st;
          if (::fstatat(file.folder_fd, file.name, &file_st, AT_SYMLINK_NOFOLLOW) != 0) {
            count_failure(record, errno, file.path);
            return;
          }
          const double age = to_epoch_seconds(now_()) - modified_seconds(file_st);
          if (!(age > max_age)) return;
          if (::unlinkat(file.folder_fd, file.name, 0) != 0) {
            count_failure(record, errno, file.path);
            return;
          }
          ++record.deleted;
          record.space_freed += file_st.st_size;
        },
        {}, WalkOptions{.follow_root_link = false});
    if (!walked) throw std::runtime_error(walked.error());
    return;
  }
  // A target that is a file goes whatever its age; a link to a file goes as a link, never
  // its target. Anything else (a link to a folder, a device, a pipe) is passed over.
  struct stat pointed;
  const bool link_to_file = S_ISLNK(st.st_mode) && ::stat(target.c_str(), &pointed) == 0 &&
                            S_ISREG(pointed.st_mode);
  if (!S_ISREG(st.st_mode) && !link_to_file) return;
  if (::unlink(target.c_str()) != 0) {
    count_failure(record, errno, target);
    return;
  }
  ++record.deleted;
  record.space_freed += st.st_size;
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
    const Status emptied = trash_.empty();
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
      lines.push_back(summary_line(done, result.value()));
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
