#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// One line of a mount table in the format of /proc/self/mounts.
struct MountEntry {
  std::string source;
  std::filesystem::path mount_point;
  std::string fs_type;
};

// One line of a table in the format of /proc/self/mountinfo. The id is the mount's own: a
// mount made later never has the id of one still there, even on the same folder.
struct MountInfo {
  int id = 0;
  dev_t device = 0;
  std::filesystem::path mount_point;
  std::string fs_type;
};

// The entries of a mount table file, with the octal escapes of names (\040 for a blank)
// decoded; empty when the file cannot be read.
std::vector<MountEntry> read_mount_table(const std::filesystem::path& table);

// The entries of a mountinfo file, names decoded as above; empty when it cannot be read.
std::vector<MountInfo> read_mount_info(const std::filesystem::path& table);

// True for the file systems that hold no user files, only views of the kernel (proc,
// sysfs, ...). tmpfs is real storage and is not one of them.
bool is_virtual_fs_type(std::string_view fs_type);

// The devices of the mounted virtual file systems, from this process's mount table.
std::set<dev_t> virtual_devices();

}  // namespace quillo
