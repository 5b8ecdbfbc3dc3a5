#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillo {

// The folders that hold the system's own programs, libraries and settings: Linux /usr, /bin,
// /sbin, every /lib*, /etc, /boot and /opt; Windows %WINDIR%, %ProgramFiles%,
// %ProgramFiles(x86)% and %ProgramData%. Nothing is moved from them without the user.
std::vector<std::filesystem::path> system_folders();

// The files that the system's package manager installed, read once: on Debian the lists in
// /var/lib/dpkg/info/*.list (`lists_folder` for tests); none where there is no such list.
class PackagedFiles {
 public:
  PackagedFiles() = default;
  static PackagedFiles read(const std::filesystem::path& lists_folder = "/var/lib/dpkg/info");

  // Whether a package installed a file at this path, as it stands or with its folders'
  // links resolved (/bin/ls and /usr/bin/ls on a merged /usr).
  bool holds(const std::filesystem::path& path) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::unordered_set<std::string> files_;
};

}  // namespace quillo
