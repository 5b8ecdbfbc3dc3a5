#include <set>

#include "platform/fs_ops.h"
#include "platform/session_programs.h"

namespace quillo {
namespace {

// The first of each absolute path that is a regular file now (links followed).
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

template <class List>
std::vector<std::filesystem::path> existing_or_none(List list) {
  try {
    return existing_files_once(list());
  } catch (const std::exception&) {
    return {};  // what cannot be read is passed over
  }
}

}  // namespace

std::vector<std::filesystem::path> session_start_programs(
    const std::filesystem::path& config_home) {
  return existing_or_none([&] { return detail::start_program_candidates(config_home); });
}

std::vector<std::filesystem::path> running_programs() {
  return existing_or_none(detail::running_program_candidates);
}

}  // namespace quillo
