#include "platform/session_programs.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_entry.h"
#include "platform/fs_ops.h"

namespace quillo {
namespace {

// A desktop entry is a few lines; anything larger is no entry of ours to read.
constexpr std::uintmax_t ENTRY_MAX_BYTES = 64 * 1024;

// The names of a folder's entries; none when it cannot be read.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  const UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// The absolute folders of a colon-separated list ($PATH, $XDG_CONFIG_DIRS), in order.
std::vector<std::filesystem::path> listed_folders(std::string_view list) {
  std::vector<std::filesystem::path> folders;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(':'), list.size());
    const std::string_view folder = list.substr(0, end);
    list.remove_prefix(std::min(end + 1, list.size()));
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
  }
  return folders;
}

// A program named without a folder, as the session would start it: the first match on PATH.
std::filesystem::path on_path(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  for (const std::filesystem::path& folder :
       listed_folders(path ? path : "/usr/local/bin:/usr/bin:/bin")) {
    const std::filesystem::path candidate = folder / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

void add_entry_programs(const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& programs) {
  for (const std::string& name : folder_names(folder)) {
    if (!name.ends_with(".desktop")) continue;
    const Result<std::string> text = read_file_bytes(folder / name, ENTRY_MAX_BYTES);
    if (!text) continue;
    const std::optional<std::string> hidden = desktop_entry_value(text.value(), "Hidden");
    if (hidden && *hidden == "true") continue;
    const std::optional<std::string> exec = desktop_entry_value(text.value(), "Exec");
    if (exec) programs.push_back(on_path(program_of_exec_value(*exec)));
  }
}

}  // namespace

std::vector<std::filesystem::path> detail::start_program_candidates(
    const std::filesystem::path& config_home) {
  std::vector<std::filesystem::path> programs;
  if (!config_home.empty()) add_entry_programs(config_home / "autostart", programs);
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  for (const std::filesystem::path& folder : listed_folders(dirs && *dirs ? dirs : "/etc/xdg")) {
    add_entry_programs(folder / "autostart", programs);
  }
  return programs;
}

std::vector<std::filesystem::path> detail::running_program_candidates() {
  std::vector<std::filesystem::path> programs;
  for (const std::string& name : folder_names("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + name + "/exe", error);
    // A program replaced or removed since it started reads "... (deleted)": no file.
    if (error || exe.native().ends_with(" (deleted)")) continue;
    programs.push_back(std::move(exe));
  }
  return programs;
}

}  // namespace quillo
