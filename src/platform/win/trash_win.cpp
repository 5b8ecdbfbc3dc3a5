#include "platform/trash.h"

#include "platform/win/win_files.h"

#include <shellapi.h>

namespace quillo {
namespace {

// The recycle bins worth counting: those of fixed drives (removable, network and optical
// drives either have none or make the shell wait for the medium).
std::vector<std::filesystem::path> fixed_drives(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::filesystem::path> fixed;
  for (const std::filesystem::path& root : roots) {
    if (::GetDriveTypeW(root.c_str()) == DRIVE_FIXED) fixed.push_back(root);
  }
  return fixed;
}

std::filesystem::path bin_of(const std::filesystem::path& root) { return root / L"$Recycle.Bin"; }

}  // namespace

Trash::Trash(std::vector<std::filesystem::path> drive_roots)
    : drive_roots_(std::move(drive_roots)) {}

Trash Trash::for_folders(const KnownFolders& folders) { return Trash(folders.drive_roots); }

std::vector<std::filesystem::path> Trash::trash_folders() const {
  std::vector<std::filesystem::path> found;
  for (const std::filesystem::path& root : fixed_drives(drive_roots_))
    found.push_back(bin_of(root));
  return found;
}

Status Trash::empty(const PathExclusions& exclusions) const {
  Status first;
  for (const std::filesystem::path& root : fixed_drives(drive_roots_)) {
    if (exclusions.touches(bin_of(root))) continue;
    const HRESULT emptied = ::SHEmptyRecycleBinW(
        nullptr, root.c_str(), SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    // An empty bin is no failure (some versions say E_UNEXPECTED for one).
    if (FAILED(emptied) && emptied != E_UNEXPECTED && first.ok()) {
      first = win_failure(HRESULT_CODE(emptied), ": " + narrow(bin_of(root).native()));
    }
  }
  return first;
}

TrashContents Trash::contents() const {
  TrashContents counted;
  for (const std::filesystem::path& root : fixed_drives(drive_roots_)) {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    if (FAILED(::SHQueryRecycleBinW(root.c_str(), &info))) continue;
    counted.files += info.i64NumItems;
    counted.bytes += info.i64Size;
  }
  return counted;
}

}  // namespace quillo
