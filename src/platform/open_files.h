#pragma once

#include <filesystem>
#include <set>

#include "platform/native.h"

namespace quillo {

// The files that running processes hold open, by identity, as one look at the system finds
// them: a cleanup run asks it once, not once per file.
//
// Linux: the (device, inode) of what every /proc/PID/fd entry leads to, and of the programs
// the processes run and the files they map (FilesInUse), for the processes this user may
// look into. Windows: empty, since there a file another program holds open
// shows itself when it is opened for removal (a sharing violation).
class OpenFiles {
 public:
  OpenFiles() = default;
  explicit OpenFiles(std::set<FolderId> ids) : ids_(std::move(ids)) {}
  // `proc_root` is /proc but for tests, which give a made-up one.
  static OpenFiles of_processes(const std::filesystem::path& proc_root = "/proc");

  bool holds(const FolderId& id) const { return ids_.count(id) > 0; }
  std::size_t size() const { return ids_.size(); }

 private:
  std::set<FolderId> ids_;
};

}  // namespace quillo
