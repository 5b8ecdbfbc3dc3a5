/*
 * Tells what belongs to the system: a list of folders, completed from the root's entries, and a
 * set of packaged paths that is filled once from the package lists and then searched in memory.
 */
#include "platform/system_files.h"

#include <fstream>
#include <system_error>

namespace quillo {

std::vector<std::filesystem::path> system_folders() {
  std::vector<std::filesystem::path> folders = {"/usr", "/bin", "/sbin", "/etc", "/boot", "/opt"};
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/", error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().native().starts_with("lib")) folders.push_back(entry->path());
  }
  // Still the six fixed folders: the root gave no lib entry, so the usual names stand in.
  if (folders.size() == 6) folders.insert(folders.end(), {"/lib", "/lib32", "/lib64"});
  return folders;
}

PackagedFiles PackagedFiles::read(const std::filesystem::path& lists_folder) {
  PackagedFiles packaged;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(lists_folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().extension() != ".list") continue;
    std::ifstream list(entry->path());
    std::string line;
    while (std::getline(list, line)) {
      if (!line.empty() && line.front() == '/') packaged.files_.insert(line);
    }
  }
  return packaged;
}

bool PackagedFiles::holds(const std::filesystem::path& path) const {
  if (files_.empty()) return false;
  if (files_.contains(path.native())) return true;
  std::error_code error;
  // Only the folder is resolved: a packaged link is listed under its own name, not its target's.
  const std::filesystem::path folder = std::filesystem::canonical(path.parent_path(), error);
  return !error && files_.contains((folder / path.filename()).native());
}

}  // namespace quillo
