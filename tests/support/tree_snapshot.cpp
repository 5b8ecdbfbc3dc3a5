/*
 * Walks a folder tree into a map from relative path to entry, then compares two such maps. Regular
 * files are reduced to a SHA-256 of their bytes, so a snapshot stays small and a changed byte
 * still shows. Trouble with a single path is recorded in its entry and the walk goes on. On
 * Windows the mode, time and device number stay zero.
 */
#include "support/tree_snapshot.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <system_error>

#include "platform/digest.h"
#include "platform/fs_ops.h"

namespace quillo::testing {

namespace fs = std::filesystem;

std::ostream& operator<<(std::ostream& out, const TreeEntry& e) {
  // std::oct sticks to the stream, so std::dec must follow before the size: mode 420 prints as
  // 644, size 420 as 420.
  return out << e.type << " mode " << std::oct << e.mode << std::dec << " size " << e.size
             << " mtime " << e.mtime_ns << " rdev " << e.rdev << " " << e.content;
}

TreeSnapshot tree_snapshot(const fs::path& root, const fs::path& skip) {
  TreeSnapshot entries;
  std::error_code ec;
  // The root's own status is read without following a link, so a dangling link is not taken for a
  // missing root.
  if (!fs::exists(fs::symlink_status(root, ec))) return entries;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (!skip.empty() && p == skip) continue;
    // The entry is made before its status is read, so an unreadable path still appears, with type
    // '?'.
    TreeEntry& e = entries[p.lexically_relative(root).string()];
#ifdef _WIN32
    // What the standard library tells: the kind, the size and the bytes.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      e.content = "unreadable status";
      ec.clear();
      continue;
    }
    if (fs::is_symlink(status)) {
      e.type = 'l';
      std::error_code link_ec;
      e.content = fs::read_symlink(p, link_ec).string();
    } else if (fs::is_directory(status)) {
      e.type = 'd';
    } else if (fs::is_regular_file(status)) {
      e.type = 'f';
      std::error_code size_ec;
      // On failure file_size returns the largest unsigned value, which the cast turns into -1.
      e.size = static_cast<std::int64_t>(fs::file_size(p, size_ec));
      const Result<std::string> bytes = read_file_bytes(p);
      e.content = bytes ? sha256_hex(bytes.value()) : "unreadable: " + bytes.error();
    }
    continue;
#else
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      e.content = "unreadable status";
      continue;
    }
    // Drops the file type bits but keeps setuid, setgid and sticky: 0100644 becomes 0644.
    e.mode = st.st_mode & 07777;
    e.size = st.st_size;
    e.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      e.type = 'f';
      const Result<std::string> bytes = read_file_bytes(p);
      e.content = bytes ? sha256_hex(bytes.value()) : "unreadable: " + bytes.error();
    } else if (S_ISDIR(st.st_mode)) {
      e.type = 'd';
      e.size = e.mtime_ns = 0;
    } else if (S_ISLNK(st.st_mode)) {
      e.type = 'l';
      std::error_code link_ec;
      e.content = fs::read_symlink(p, link_ec).string();
    } else if (S_ISFIFO(st.st_mode)) {
      e.type = 'p';
    } else if (S_ISSOCK(st.st_mode)) {
      e.type = 's';
    } else {
      e.type = S_ISCHR(st.st_mode) ? 'c' : 'b';
      e.rdev = st.st_rdev;
    }
#endif
  }
  // A walk cut short leaves this extra key, so it cannot equal a complete one.
  if (ec) entries["<walk failed>"].content = ec.message();
  return entries;
}

namespace {

// What a path holds, whatever its time: a write cut back to the old bytes still touched it.
bool same_content(const TreeEntry& a, const TreeEntry& b) {
  return a.type == b.type && a.mode == b.mode && a.size == b.size && a.rdev == b.rdev &&
         a.content == b.content;
}

}  // namespace

std::string snapshot_changes(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string changes;
  // Vanished and changed names come first, then the new ones, each group in map order: {a, b}
  // against {b altered, c} gives "- a", "~ b", "+ c".
  for (const auto& [name, entry] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      changes += "- " + name + "\n";
    } else if (!same_content(it->second, entry)) {
      changes += "~ " + name + "\n";
    }
  }
  for (const auto& [name, entry] : after) {
    if (!before.count(name)) changes += "+ " + name + "\n";
  }
  return changes;
}

}  // namespace quillo::testing
