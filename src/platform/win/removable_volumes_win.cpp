#include <windows.h>

#include "platform/removable_volumes.h"

namespace quillo {

std::vector<std::filesystem::path> removable_volume_folders() { return {}; }

std::vector<std::filesystem::path> removable_volumes() {
  std::vector<std::filesystem::path> volumes;
  // A drive without its medium must not bring up the system's "insert a disk" box.
  DWORD previous_mode = 0;
  (void)::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  const DWORD drives = ::GetLogicalDrives();
  // A: and B: are floppy drives by convention; asking one about its medium makes it seek.
  for (int letter = 2; letter < 26; ++letter) {
    if ((drives & (1u << letter)) == 0) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + letter), L':', L'\\', 0};
    if (::GetDriveTypeW(root) != DRIVE_REMOVABLE) continue;
    ULARGE_INTEGER free_bytes{};
    if (!::GetDiskFreeSpaceExW(root, &free_bytes, nullptr, nullptr)) continue;  // no medium
    volumes.emplace_back(root);
  }
  (void)::SetThreadErrorMode(previous_mode, nullptr);
  return volumes;
}

}  // namespace quillo
