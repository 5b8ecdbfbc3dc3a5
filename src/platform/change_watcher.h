#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_walker.h"
#include "platform/result.h"

namespace quillo {

// What a change watcher reports.
struct ChangeEvent {
  enum class Kind {
    changed,    // a file was created, written and closed, moved in, or had its attributes set
    removed,    // a file or a folder (with all below it) is gone or was moved away
    rescan,     // a folder appeared (made or moved in): walk it, its files were not reported
    unwatched,  // a folder appeared that cannot be watched: walk it at the walk's pace
    overflow,   // changes were lost: walk everything again
  };
  Kind kind;
  std::filesystem::path path;  // empty for overflow
};

struct WatchOptions {
  // Folders, by (device, inode), that are never watched wherever they are met.
  std::vector<FolderId> skip_folders;
  // The same folders by path, links resolved, for a watcher that learns of changes by path.
  std::vector<std::filesystem::path> skip_paths;
  // Folders below which no change is of interest (the user's excluded folders, the
  // program's own). Where the system can, it is asked not to report them at all, so busy
  // writes there cost nothing; what is still reported is for the caller to filter, as ever.
  std::vector<std::filesystem::path> ignore_folders;
  // Most watches this watcher may hold; 0 takes half of the user's limit, leaving the rest
  // to the other programs of the session. On Windows a watch covers a whole tree, and 0
  // takes the most one wait can look at (63).
  std::size_t watch_budget = 0;
  // Whether whole file systems may be watched at once where the privilege allows it; else
  // every folder is watched by itself.
  bool whole_file_systems = true;
};

// Learns of file changes below the watched trees from the operating system, so nothing has
// to be walked while nothing changes. Parts of a tree that it cannot watch (over the
// budget, a file system that gives no notifications, such as a network or FUSE mount) are
// handed back, to be walked instead. Belongs to one thread.
class ChangeWatcher {
 public:
  virtual ~ChangeWatcher() = default;

  // Watches every folder below root, root included. The top folders of the parts left
  // unwatched are appended to `unwatched`.
  virtual void add_tree(const std::filesystem::path& root,
                        std::vector<std::filesystem::path>& unwatched) = 0;
  // Waits at most `timeout` for changes and appends them to `events`; returns at once
  // when some are pending. A failure means the watcher can report nothing more.
  virtual Status wait(std::chrono::milliseconds timeout, std::vector<ChangeEvent>& events) = 0;
  // Ends a wait at once; the one call that may come from any thread.
  virtual void wake() = 0;
  // Forgets every watch and every pending change, as after an overflow.
  virtual void clear() = 0;

  virtual std::size_t watch_count() const = 0;
  // The bytes this watcher holds for its watches (its own bookkeeping, not the kernel's).
  virtual std::size_t memory_bytes() const = 0;
};

// The platform's watcher; a failure when the system gives none (the caller walks instead).
Result<std::unique_ptr<ChangeWatcher>> open_change_watcher(WatchOptions options);

// Whether a file system of this type (statfs f_type) reports changes made to it; a network
// or FUSE file system reports only the changes made through this machine, if any.
bool file_system_notifies(long type);

}  // namespace quillo
