/*
 * Builds the program's folder set from a home in the sandbox, then points the other folders into
 * the same box.
 */
#include "support/sandbox.h"

namespace quillo::testing {

KnownFolders sandbox_folders(const Sandbox& box, const std::filesystem::path& home) {
  KnownFolders folders = KnownFolders::under_home(box / home);
  folders.drive_roots = {box / "drive"};
  folders.system_drive = box / "drive";
  folders.system_temp = box / "var_tmp";
  folders.user_temp = box / "tmp_users";
  folders.system_logs = box / "var_log";
  // Built from system_logs and home, so it must follow them.
  folders.log_folders = {folders.system_logs, folders.home / ".local/share/xorg"};
  folders.mount_table = box / "mounts";
  return folders;
}

}  // namespace quillo::testing
