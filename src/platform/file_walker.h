#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/native.h"
#include "platform/path_names.h"
#include "platform/result.h"

namespace quillo {

// The identity of the folder at a path (links followed); nullopt when it is no folder.
std::optional<FolderId> folder_identity(const std::filesystem::path& folder);

// Whether the path, its links resolved, is the given folder or lies below it.
bool lies_in_folder(const std::filesystem::path& path, const FolderId& folder);

struct WalkOptions {
  // Whether a root that is a symbolic link to a folder is walked.
  bool follow_root_link = true;
  // Whether the walk stays on the root's mount: a subfolder on another file system, or a
  // bind mount, is not entered.
  bool one_file_system = false;
  // Folders, by (device, inode), that are never entered wherever they are met.
  std::vector<FolderId> skip_folders;
  // Paths, by name, that are neither entered nor reported: the root too.
  PathExclusions exclusions;
};

// Walks a tree top-down and depth-first: the files directly in a folder first, in listing
// order, then each subfolder with its whole subtree. Every entry that is not a folder is a
// file. Folders that cannot be listed are skipped; symbolic links to folders are neither
// followed nor reported; a folder reached twice (a bind mount) is walked once; virtual file
// systems (proc, sysfs, ...) are not entered. A root that is not a folder gives nothing.
class FileWalker {
 public:
  using OnFile = std::function<void(const std::filesystem::path& path)>;
  // A file met by the walk: its name within the folder held as folder_fd (valid only
  // during the call), and its full path.
  struct FileAt {
    FolderHandle folder_fd;
    const NativeChar* name;
    const std::filesystem::path& path;
  };
  using OnFileAt = std::function<void(const FileAt& file)>;

  // Asked before every folder and every file; false ends the walk.
  using KeepGoing = std::function<bool()>;

  // Returns a failure only when the walk itself broke down (for example out of memory);
  // what a single folder or file does wrong never ends it.
  static Status walk(const std::filesystem::path& root, const OnFile& on_file,
                     const KeepGoing& keep_going = {});
  // The same walk, giving each file relative to its open folder, for work that must not be
  // redirected by a folder swapped for a link during the walk. Every subfolder is opened
  // relative to its parent's handle, never through a link.
  static Status walk_at(const std::filesystem::path& root, const OnFileAt& on_file,
                        const KeepGoing& keep_going = {}, WalkOptions options = {});
};

}  // namespace quillo
