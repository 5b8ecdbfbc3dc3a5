/*
 * Finds removable volumes by reading this process's mount table and keeping the mount points that
 * lie below the desktop's media folders.
 */
#include "platform/removable_volumes.h"

#include "platform/mount_table.h"
#include "platform/path_names.h"

namespace quillo {

std::vector<std::filesystem::path> removable_volume_folders() { return {"/media", "/run/media"}; }

std::vector<std::filesystem::path> removable_volumes() {
  std::vector<std::filesystem::path> volumes;
  try {
    const std::vector<std::filesystem::path> folders = removable_volume_folders();
    for (const MountInfo& mount : read_mount_info("/proc/self/mountinfo")) {
      if (is_virtual_fs_type(mount.fs_type)) continue;
      const std::filesystem::path& point = mount.mount_point;
      for (const std::filesystem::path& folder : folders) {
        // The folder itself may be a mount but is no volume: /run/media is passed over,
        // /run/media/user/STICK is listed.
        if (point != folder && lies_below(point.native(), folder.native())) {
          volumes.push_back(point);
          break;
        }
      }
    }
  } catch (const std::exception&) {
    // A table that cannot be read shows no volume; the next look reads it again.
  }
  return volumes;
}

}  // namespace quillo
