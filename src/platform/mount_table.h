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

// The entries of a mount table file, with the octal escapes of names (\040 for a blank)
// decoded; empty when the file cannot be read.
std::vector<MountEntry> read_mount_table(const std::filesystem::path& table);

// True for the file systems that hold no user files, only views of the kernel (proc,
// sysfs, ...). tmpfs is real storage and is not one of them.
bool is_virtual_fs_type(std::string_view fs_type);

// The devices of the mounted virtual file systems, from this process's mount table.
std::set<dev_t> virtual_devices();

}  // namespace quillo
