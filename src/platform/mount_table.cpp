/*
 * Parses mount tables line by line and tells virtual file systems from others by type name. Both
 * readers split a line at blanks first and decode octal escapes afterwards, so a name with a blank
 * in it stays one field. A line that lacks the needed fields is skipped, and the rest of the table
 * is still read.
 */
#include "platform/mount_table.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_set>

namespace quillo {
namespace {

std::string decode_octal_escapes(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs three digits after the backslash, the first at most 3 so that the value fits a byte:
    // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. Other text is copied as it stands, backslash
    // included.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

bool is_virtual_fs_type(std::string_view fs_type) {
  static const std::unordered_set<std::string_view> types = {
      "proc",      "sysfs",       "devtmpfs", "devpts",   "cgroup",     "cgroup2", "debugfs",
      "tracefs",   "securityfs",  "pstore",   "bpf",      "configfs",   "fusectl", "mqueue",
      "hugetlbfs", "binfmt_misc", "autofs",   "efivarfs", "rpc_pipefs", "nsfs"};
  return types.count(fs_type) > 0;
}

std::vector<MountEntry> read_mount_table(const std::filesystem::path& table) {
  std::vector<MountEntry> entries;
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, mount_point, fs_type;
    if (!(fields >> source >> mount_point >> fs_type)) continue;
    entries.push_back({decode_octal_escapes(source), decode_octal_escapes(mount_point), fs_type});
  }
  return entries;
}

std::vector<MountInfo> read_mount_info(const std::filesystem::path& table) {
  std::vector<MountInfo> entries;
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source ...
    std::istringstream fields(line);
    MountInfo entry;
    std::string parent, major_minor, root, mount_point, word;
    if (!(fields >> entry.id >> parent >> major_minor >> root >> mount_point)) continue;
    // Skips the mount options and a varying number of optional fields, so only the lone "-" tells
    // where the type follows. Without it the loop uses up the line and the next extraction fails.
    while (fields >> word && word != "-") {
    }
    if (!(fields >> entry.fs_type)) continue;
    unsigned major_number = 0, minor_number = 0;
    if (std::sscanf(major_minor.c_str(), "%u:%u", &major_number, &minor_number) != 2) continue;
    entry.device = makedev(major_number, minor_number);
    entry.mount_point = decode_octal_escapes(mount_point);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::set<dev_t> virtual_devices() {
  std::set<dev_t> devices;
  for (const MountInfo& mount : read_mount_info("/proc/self/mountinfo")) {
    if (is_virtual_fs_type(mount.fs_type)) devices.insert(mount.device);
  }
  return devices;
}

}  // namespace quillo
