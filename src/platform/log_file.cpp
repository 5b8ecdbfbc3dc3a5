/*
 * Keeps a size-limited log that stays open between appends. Each append takes the log's in-process
 * mutex, compares the open handle with the file now at the name, rotates when the new lines would
 * not fit, reopens if needed and then writes. The lock file is held only around the rotation.
 */
#include "platform/log_file.h"

#include <map>
#include <optional>
#include <utility>

#include "platform/file_lock.h"
#include "platform/fs_ops.h"

namespace quillo {
namespace {

// One mutex per log file, kept for the life of the process (a program writes a few logs).
std::mutex& mutex_of(const std::filesystem::path& log) {
  static std::mutex registry_mutex;
  // Elements of a std::map stay in place as others are added, so the reference each LogFile keeps
  // remains valid.
  static std::map<std::filesystem::path, std::mutex> mutexes;
  std::lock_guard lock(registry_mutex);
  return mutexes[log.lexically_normal()];
}

bool past_limit(const std::optional<log_append::Entry>& entry, std::uintmax_t adding,
                std::uintmax_t limit) {
  // At a limit of 100, a log of 90 takes 10 more bytes but not 20. An empty log is never moved, so
  // lines longer than the limit are still written.
  return entry && entry->size > 0 && entry->size + adding > limit;
}

}  // namespace

LogFile::LogFile(std::filesystem::path folder, std::string name, std::uintmax_t limit)
    : folder_(std::move(folder)),
      log_(folder_ / name),
      older_(folder_ / (name + ".1")),
      lock_(folder_ / (name + ".lock")),
      limit_(limit),
      mutex_(mutex_of(log_)) {}

Status LogFile::append(std::string_view lines) {
  std::lock_guard lock(mutex_);
  std::optional<log_append::Entry> entry = log_append::regular_entry(log_);
  if (open_.valid() && (!entry || entry->id != open_.id)) open_ = {};
  if (past_limit(entry, lines.size(), limit_)) {
    if (Status rotated = rotate_if_still_due(lines.size()); !rotated) return rotated;
    // The handle follows the renamed file, so keeping it would send these lines to the older log.
    open_ = {};
    entry.reset();
  }
  if (!open_.valid()) {
    if (!entry) {
      if (Status made = log_append::make_folder(folder_); !made) return made;
    }
    Result<log_append::OpenLog> opened = log_append::open(log_);
    if (!opened) return opened.status();
    open_ = std::move(opened).value();
    entry = log_append::Entry{open_.id, open_.size};
  }
  return log_append::append(log_, open_, lines, entry->size);
}

Status LogFile::rotate_if_still_due(std::uintmax_t adding) {
  Result<FileLock> held = FileLock::acquire(lock_);
  if (!held) return held.status();
  // Another process may have moved the log aside while this one waited for the lock.
  if (!past_limit(log_append::regular_entry(log_), adding, limit_)) return {};
  return log_append::rotate(log_, older_);
}

// Opens and closes the file on each call, with no size limit, no mutex and no making of the
// folder.
Status append_line_to_file(const std::filesystem::path& path, std::string_view lines) {
  Result<log_append::OpenLog> opened = log_append::open(path);
  if (!opened) return opened.status();
  return log_append::append(path, opened.value(), lines, opened.value().size);
}

}  // namespace quillo
