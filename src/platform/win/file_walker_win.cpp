// The Windows walk: FindFirstFileExW listings (basic information, large fetches), every
// folder held open while it is listed, reparse points that are links never followed, and
// each folder walked once by its volume serial and file index.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_walker.h"
#include "platform/walk_detail.h"
#include "platform/win/win_util.h"

namespace quillo {
namespace {

struct FolderHeld {
  UniqueHandle handle;
  FolderId id;
};

// Opens a folder to list it, holding it so it cannot be renamed or removed meanwhile; with
// `follow_link` false a link at the name is refused.
std::optional<FolderHeld> hold(const std::filesystem::path& folder, bool follow_link) {
  FolderHeld held{open_entry(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, follow_link,
                             OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE),
                  {}};
  if (!held.handle.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(held.handle.get(), &data) ||
      !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  if (!follow_link && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(held.handle.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        is_link_tag(tag.ReparseTag)) {
      return std::nullopt;
    }
  }
  held.id = {data.dwVolumeSerialNumber,
             (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  return held;
}

class Walk {
 public:
  Walk(const FileWalker::OnFileAt& on_file, const FileWalker::KeepGoing& keep_going,
       const WalkOptions& options)
      : on_file_(on_file),
        keep_going_(keep_going),
        visited_(options.skip_folders.begin(), options.skip_folders.end()),
        exclusions_(options.exclusions),
        one_file_system_(options.one_file_system) {}

  void run(const std::filesystem::path& root, bool follow_root_link) {
    if (exclusions_.covers(root)) return;
    // Folders still to walk, deepest last; each one's subfolders go on top in listing order
    // (reversed), so the walk is depth-first in the order the folders were listed.
    std::vector<std::filesystem::path> pending{root};
    bool first = true;
    while (!pending.empty()) {
      const std::filesystem::path folder = std::move(pending.back());
      pending.pop_back();
      std::vector<std::filesystem::path> subfolders;
      if (!list_folder(folder, first && follow_root_link, first, subfolders) && stopped_) return;
      first = false;
      for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
        pending.push_back(std::move(*it));
      }
    }
  }

 private:
  bool keep_going() {
    if (!stopped_ && keep_going_ && !keep_going_()) stopped_ = true;
    return !stopped_;
  }

  bool list_folder(const std::filesystem::path& folder, bool follow_link, bool is_root,
                   std::vector<std::filesystem::path>& subfolders) {
    if (!keep_going()) return false;
    std::optional<FolderHeld> held = hold(folder, follow_link);
    if (!held) return false;
    if (is_root) {
      root_volume_ = held->id.first;
    } else if (one_file_system_ && held->id.first != root_volume_) {
      return false;
    }
    if (!visited_.insert(held->id).second) return false;
    const WinFolder open_folder{folder, held->handle.get()};

    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = long_path(folder) + L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return false;
    struct Closer {
      HANDLE h;
      ~Closer() { FindClose(h); }
    } closer{find};
    do {
      const std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const bool is_dir = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      const bool is_reparse = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      if (is_dir) {
        // A link to a folder (a junction or a symbolic link) is neither followed nor a file.
        if (is_reparse && is_link_tag(entry.dwReserved0)) continue;
        subfolders.push_back(folder / entry.cFileName);
        if (!exclusions_.empty() && exclusions_.covers(subfolders.back())) subfolders.pop_back();
        continue;
      }
      if (!keep_going()) return false;
      const std::filesystem::path path = folder / entry.cFileName;
      if (!exclusions_.empty() && exclusions_.covers(path)) continue;
      on_file_(FileWalker::FileAt{&open_folder, entry.cFileName, path});
    } while (FindNextFileW(find, &entry));
    return true;
  }

  const FileWalker::OnFileAt& on_file_;
  const FileWalker::KeepGoing& keep_going_;
  std::set<FolderId> visited_;
  const PathExclusions& exclusions_;
  bool one_file_system_;
  std::uint64_t root_volume_ = 0;
  bool stopped_ = false;
};

}  // namespace

namespace walk_detail {

void walk_tree(const std::filesystem::path& root, const FileWalker::OnFileAt& on_file,
               const FileWalker::KeepGoing& keep_going, const WalkOptions& options) {
  Walk(on_file, keep_going, options).run(root, options.follow_root_link);
}

}  // namespace walk_detail
}  // namespace quillo
