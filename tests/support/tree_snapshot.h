#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace quillo::testing {

// What one path below a snapshot's root holds, links not followed.
struct TreeEntry {
  char type = '?';    // f file, d folder, l link, p pipe, s socket, c/b device, ? unreadable
  unsigned mode = 0;  // permission bits
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t rdev = 0;
  std::string content;  // SHA-256 of a file's bytes, a link's target, or why unreadable

  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};
std::ostream& operator<<(std::ostream& out, const TreeEntry& e);

using TreeSnapshot = std::map<std::string, TreeEntry>;

// Everything below a folder by relative path, byte by byte (folders without their size and
// time, which change whenever a name moves in or out). What `skip` names is left out. Two
// equal snapshots mean that nothing was touched, appeared or vanished. A missing root is
// empty.
TreeSnapshot tree_snapshot(const std::filesystem::path& root,
                           const std::filesystem::path& skip = {});

// The names whose content differs between two snapshots (times are not compared), one per
// line: "+" appeared, "-" vanished, "~" changed. Empty when nothing changed.
std::string snapshot_changes(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace quillo::testing
