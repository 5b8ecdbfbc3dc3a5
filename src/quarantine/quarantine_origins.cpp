/*
 * Keeps a JSON object that maps each vault file's path to the real folder it came from, and uses
 * it to decide where a restore may write. The set method prunes that object against the index it
 * is given, so the index must already hold the change being recorded. For a restore, the recorded
 * folder, or the resolved original one when none is recorded, is opened and handed back only if
 * the original path still leads there. Nothing here takes a lock: QuarantineSystem calls in while
 * holding its mutex and lock file.
 */
#include "quarantine/quarantine_origins.h"

#include <cerrno>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "platform/console.h"
#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "quarantine/quarantine_journal.h"
#include "quarantine/quarantine_system.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// A folder path in normal form, without a separator at its end.
fs::path normal_folder(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // "/a/b/" has no filename after normalizing and becomes "/a/b"; the root "/" has no relative
  // part and stays whole.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// The folder a path's parent leads to now: the deepest part that exists with its links
// resolved, and the missing rest as it is written.
fs::path resolved_folder_of(const fs::path& original) {
  fs::path folder = original.parent_path();
  fs::path missing;
  std::error_code ec;
  // With /a/link/x missing and link leading to /b, the loop stops at /a/link with "x/" set aside,
  // and the result is "/b/x/". The separator at the end comes from joining an empty path, which is
  // why comparisons go through normal_folder.
  while (!folder.empty() && !fs::exists(folder, ec)) {
    missing = folder.filename() / missing;
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  const fs::path real = fs::canonical(folder, ec);
  // A relative path with no existing part ends the loop with an empty folder, which canonical
  // rejects, so the parent is returned as written.
  return ec ? original.parent_path() : (real / missing);
}

// The refusal of a restore whose folder could not be opened.
Result<UniqueFolder> opening_refused(const FolderOpening& opened) {
  if (opened.error == ELOOP || opened.error == ENOTDIR) {
    return Result<UniqueFolder>::failure("恢复失败: 原位置的文件夹已变为符号链接: " +
                                         utf8_text(opened.at));
  }
  return Result<UniqueFolder>::failure("恢复失败: " + errno_text(opened.error) + ": " +
                                       utf8_text(opened.at));
}

}  // namespace

QuarantineOrigins::QuarantineOrigins(fs::path file, NowFn now)
    : file_(std::move(file)), now_(std::move(now)) {}

void QuarantineOrigins::set(const std::string& quarantine_path, const std::string& folder,
                            const std::vector<Json>& index) const {
  Json origins = read_own_file(file_, Json::object(), now_, QUARANTINE_INDEX_MAX_BYTES);
  std::unordered_set<std::string> listed;
  for (const Json& entry : index) {
    if (entry.is_object()) listed.insert(string_member(entry, "quarantine_path"));
  }
  Json kept = Json::object();
  for (const auto& [path, origin] : origins.items()) {
    if (path != quarantine_path && listed.count(path)) kept[path] = origin;
  }
  if (!folder.empty()) kept[quarantine_path] = folder;
  // An empty object is written only over an existing file, to clear its last entry.
  if (kept.empty() && !entry_info(file_, false)) return;
  // Without the entry a restore falls back to the path as it resolves then.
  if (Status written = write_json_file(file_, kept); !written) {
    console_line("⚠️ 无法记录隔离文件的原位置: " + written.error());
  }
}

fs::path QuarantineOrigins::folder_of(const QuarantineRecord& record) const {
  const Json origins = read_own_file(file_, Json::object(), now_, QUARANTINE_INDEX_MAX_BYTES);
  if (const auto it = origins.find(record.quarantine_path);
      it != origins.end() && it->is_string() && !it->get<std::string>().empty()) {
    return utf8_path(it->get<std::string>());
  }
  return resolved_folder_of(utf8_path(record.original_path));
}

Result<UniqueFolder> QuarantineOrigins::open_restore_folder(const QuarantineRecord& record,
                                                            fs::path& folder) const {
  using R = Result<UniqueFolder>;
  const fs::path original = utf8_path(record.original_path);
  folder = folder_of(record);
  const auto mismatch = [&] {
    return R::failure("恢复失败: 记录的原位置与原路径的文件夹不一致: " + utf8_text(folder));
  };
  const std::optional<FolderId> original_folder = folder_identity(original.parent_path());
  // Opened without making anything first, so a folder elsewhere is never created.
  FolderOpening opened = open_folder_without_links(folder, false);
  if (opened.folder.valid()) {
    const Result<EntryInfo> held = held_folder_info(opened.folder.get());
    // Identities are compared, not path texts, so two spellings of one folder still match.
    if (!held || !original_folder || held.value().id != *original_folder) return mismatch();
    return std::move(opened.folder);
  }
  if (opened.error != ENOENT) return opening_refused(opened);
  // The origin is missing here. If the original path's folder exists, it must be a different one;
  // otherwise both must resolve to the same place before anything is created.
  if (original_folder || normal_folder(folder) != normal_folder(resolved_folder_of(original))) {
    return mismatch();
  }
  opened = open_folder_without_links(folder, true);
  if (!opened.folder.valid()) return opening_refused(opened);
  return std::move(opened.folder);
}

}  // namespace quillo
