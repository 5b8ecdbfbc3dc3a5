#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/native.h"

namespace quillo {

// The watched roots of a Linux change watcher and the mount table below them: names a
// changed entry as the walk names it, and tells of each file system mounted below a root
// after the root was watched, so that it is watched as it appears instead of at the next
// full walk. Nothing is read while the table stays the same.
class MountFollower {
 public:
  struct Mount {
    std::filesystem::path real;   // where it is mounted, links resolved
    std::filesystem::path named;  // the same, as the walk names it
  };

  // Nothing below `skip_paths` (links resolved) is named.
  explicit MountFollower(std::vector<std::filesystem::path> skip_paths);

  // To be polled for POLLPRI, which the kernel raises once for each change of the table;
  // -1 when the table cannot be followed.
  int fd() const { return table_.get(); }

  // Remembers a watched root; its real path, or nothing when it is no folder.
  std::optional<std::filesystem::path> add_root(const std::filesystem::path& root);
  void clear_roots() { roots_.clear(); }

  // Where file systems that hold files are mounted strictly below a folder (a real path).
  static std::vector<std::filesystem::path> mounts_below(const std::filesystem::path& real);

  // An entry given by its real path as the walk names it: below the nearest root, by the
  // root's given path. Empty when it lies below no root, or in a skipped folder.
  std::string named(const std::string& real) const;

  // Once POLLPRI was raised: the file systems mounted since the last look at or below a
  // root, or above one (which then shows another folder: the root is given).
  std::vector<Mount> appeared();

 private:
  struct Root {
    std::string given;
    std::string real;
  };

  UniqueFd table_;
  std::vector<std::filesystem::path> skip_paths_;
  std::vector<Root> roots_;
  std::set<int> known_;  // the mounts' ids at the last look
};

}  // namespace quillo
