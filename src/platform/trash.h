#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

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
//
// On Windows: the recycle bin of each fixed drive among the given roots, as the shell counts
// and empties it (X:\$Recycle.Bin).
struct TrashContents {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};

class Trash {
 public:
#ifdef _WIN32
  explicit Trash(std::vector<std::filesystem::path> drive_roots);
#else
  // A user and a mount table are how Linux finds the trash folders of other file systems.
  Trash(std::filesystem::path home_trash, std::filesystem::path mount_table, uid_t uid);
#endif
  static Trash for_folders(const KnownFolders& folders);

  // The trash folders that exist now, the home trash first (on Windows: the recycle bin
  // folder of each fixed drive, which the shell makes when it first needs it).
  std::vector<std::filesystem::path> trash_folders() const;

  // Removes everything under each trash folder's files/ and info/ and its directorysizes
  // cache, never following a symbolic link; the folders themselves stay. Goes on past what
  // cannot be removed and returns the first failure. A trash folder that an exclusion covers
  // or lies within is left whole (on Windows, the whole drive's bin).
  Status empty(const PathExclusions& exclusions = {}) const;

  // Counted the way empty() removes: no link is followed.
  TrashContents contents() const;

 private:
#ifdef _WIN32
  std::vector<std::filesystem::path> drive_roots_;
#else
  std::filesystem::path home_trash_;
  std::filesystem::path mount_table_;
  uid_t uid_;
#endif
};

}  // namespace quillo
