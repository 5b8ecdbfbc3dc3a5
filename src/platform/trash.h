#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/known_folders.h"
#include "platform/path_names.h"
#include "platform/result.h"

namespace quillo {

// The user's trash in the freedesktop layout: the home trash ($XDG_DATA_HOME/Trash) and the
// user's trash folders at the top of other mounted file systems ($topdir/.Trash/$uid when
// $topdir/.Trash is a real folder with the sticky bit, and $topdir/.Trash-$uid).
// What the trash holds: every entry below its files/ folders that is not a folder, and the
// bytes of the regular ones.
struct TrashContents {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};

class Trash {
 public:
  Trash(std::filesystem::path home_trash, std::filesystem::path mount_table, uid_t uid);
  static Trash for_folders(const KnownFolders& folders);

  // The trash folders that exist now, the home trash first.
  std::vector<std::filesystem::path> trash_folders() const;

  // Removes everything under each trash folder's files/ and info/ and its directorysizes
  // cache, never following a symbolic link; the folders themselves stay. Goes on past what
  // cannot be removed and returns the first failure. A trash folder that an exclusion covers
  // or lies within is left whole.
  Status empty(const PathExclusions& exclusions = {}) const;

  // Counted the way empty() removes: no link is followed.
  TrashContents contents() const;

 private:
  std::filesystem::path home_trash_;
  std::filesystem::path mount_table_;
  uid_t uid_;
};

}  // namespace quillo
