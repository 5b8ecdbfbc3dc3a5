#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/native.h"
#include "platform/result.h"

namespace quillo {

// What an automatic move asks of a file before it takes it, read without following a link at
// its name.
struct FileStanding {
  bool regular = false;
  // Owned by the account the program runs as (Windows: the file's owner is the user's SID).
  bool owned_by_user = false;
  FolderId id;
  std::uint64_t size = 0;
};

// The standing of the file at `path`; nullopt when nothing is there (ENOENT, ENOTDIR), so a
// file that went away is no failure.
Result<std::optional<FileStanding>> file_standing(const std::filesystem::path& path);

// How a running process uses a file, worst first.
enum class FileUse { running, mapped, writing, reading };

// The texts that say why a file in use was left where it is.
const char* file_use_text(FileUse use);

// The files that running processes use, read once: the programs they run, the files they have
// mapped (libraries), the files they hold open. Linux reads /proc (what the user may read);
// Windows knows the programs that run and asks each file for a sharing violation.
class FilesInUse {
 public:
  FilesInUse() = default;
  // The processes below `proc_root` (tests give a folder of their own).
  static FilesInUse read_now(const std::filesystem::path& proc_root = "/proc");

  // The heaviest use of the file (found by identity, or for mapped files by path), or nullopt.
  std::optional<FileUse> use_of(const std::filesystem::path& path, const FolderId& id) const;
  // Whether any process holds the file open or runs or maps it.
  bool in_use(const FolderId& id) const;
  // Every file any process holds open, runs or maps.
  std::set<FolderId> ids() const;

 private:
  void note(const FolderId& id, FileUse use);

  std::set<std::pair<FolderId, int>> uses_;  // (file, use) pairs
  std::set<std::filesystem::path> mapped_paths_;
};

namespace detail {
// What the file itself tells of its use where the system says it per file (Windows: another
// program holds it open for writing); nullopt elsewhere.
std::optional<FileUse> probe_file_use(const std::filesystem::path& path);
}  // namespace detail

}  // namespace quillo
