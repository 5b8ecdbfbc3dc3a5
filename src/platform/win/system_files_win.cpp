#include "platform/known_folders.h"
#include "platform/native.h"
#include "platform/system_files.h"

namespace quillo {

std::vector<std::filesystem::path> system_folders() {
  std::vector<std::filesystem::path> folders;
  for (const char* name : {"WINDIR", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
    const std::string folder = environment_text(name);
    if (!folder.empty()) folders.push_back(utf8_path(folder));
  }
  if (folders.empty()) folders.emplace_back(L"C:\\Windows");
  return folders;
}

// Windows keeps no list of installed files that a user may read: the system folders alone
// mark the system's files.
PackagedFiles PackagedFiles::read(const std::filesystem::path&) { return {}; }

bool PackagedFiles::holds(const std::filesystem::path&) const { return false; }

}  // namespace quillo
