#pragma once

#include <filesystem>
#include <vector>

namespace quillo {

// The removable volumes mounted now, by the folder they show: on Linux the file systems
// mounted below /media and /run/media (where the desktop mounts what is plugged in), on
// Windows the roots of the drives the system calls removable that hold a medium. Never
// throws: what cannot be read gives none.
std::vector<std::filesystem::path> removable_volumes();

// The folders below which removable volumes appear (Linux: /media and /run/media; Windows:
// none, each volume being a drive of its own): what protection leaves alone when it is not
// to watch them.
std::vector<std::filesystem::path> removable_volume_folders();

}  // namespace quillo
