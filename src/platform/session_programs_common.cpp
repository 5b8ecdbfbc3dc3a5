#include <set>

#include "platform/fs_ops.h"
#include "platform/session_programs.h"

namespace quillo {

std::vector<std::filesystem::path> existing_files_once(std::vector<std::filesystem::path> paths) {
  std::vector<std::filesystem::path> kept;
  std::set<std::filesystem::path> seen;
  for (std::filesystem::path& path : paths) {
    if (path.empty() || !path.is_absolute() || !seen.insert(path).second) continue;
    const Result<EntryInfo> info = entry_info(path, true);
    if (info && info.value().kind == EntryKind::regular) kept.push_back(std::move(path));
  }
  return kept;
}

}  // namespace quillo
