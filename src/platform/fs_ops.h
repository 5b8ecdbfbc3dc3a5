#pragma once

#ifndef _WIN32
#include <dirent.h>
#include <sys/types.h>
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/native.h"
#include "platform/result.h"

namespace quillo {

#ifndef _WIN32
struct DirCloser {
  void operator()(DIR* dir) const;
};
// A folder's listing, closed with its descriptor when the object goes.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The listing of the folder open as `folder`, which passes to it; null (errno set, the
// descriptor closed) when the folder cannot be listed.
UniqueDir open_listing(UniqueFd folder);

// Writes all of the data: 0, or the errno value (ENOSPC for a write of nothing). `written`,
// when given, is told how much went out.
int write_all(int fd, std::string_view data, std::size_t* written = nullptr);
#endif

// Whether a failure means that the place refuses us (EACCES, EPERM, or EROFS).
bool is_access_refused(std::error_code code);

// The failure texts of a name that is not a plain file.
inline constexpr const char* NOT_REGULAR_FILE = "不是普通文件";
inline constexpr const char* SYMLINK_NOT_FOLLOWED = "不是普通文件（符号链接）";

#ifndef _WIN32
// Opens a regular file with `flags` (O_CREAT and O_EXCL allowed): a link at its name is not
// followed (ELOOP) and a FIFO or device is refused (QuilloError::not_regular_file) without
// blocking in open(); a missing file gives ENOENT. The descriptor is in blocking mode again
// when returned.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags,
                                   mode_t mode = 0644);
#endif

// True when something exists at the path (links followed); a path that cannot be
// examined counts as not existing. Never throws.
bool path_exists(const std::filesystem::path& path);

// True for an existing folder (links followed). Never throws.
bool is_folder(const std::filesystem::path& path);

// Reads a whole file as bytes. With `max_bytes`, a larger file is refused unread (its size
// taken from the opened file) with QuilloError::too_large.
Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    std::uintmax_t max_bytes = UINTMAX_MAX);

// Reads a file in parts of at most 1 MiB, handing each to `take` in order with the size the
// opened file had; a failure from `take` stops the reading and is returned. The same refusals
// as read_file_bytes, also for a file that grows past `max_bytes` while it is read.
using FilePartTaker = std::function<Status(std::string_view part, std::uintmax_t file_size)>;
Status read_file_parts(const std::filesystem::path& path, std::uintmax_t max_bytes,
                       const FilePartTaker& take);

// Creates a folder with all missing parents.
Status create_folders(const std::filesystem::path& folder);

// Copies a file to a new name; never replaces an existing file.
Status copy_file_to_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Appends lines to a regular file, created when missing, in one piece: when not all of it can
// be written (a full disk), the file is cut back to its old length, and a file that this call
// created is removed again. A file whose last line has no line break gets one first, so the
// data starts a line of its own. A link, FIFO or device at the name is refused.
Status append_line_to_file(const std::filesystem::path& path, std::string_view lines);

// A folder opened by its absolute path one component at a time, never through a symbolic
// link, with missing components made on the way when asked. On failure `error` is the
// errno value and `at` the path of the component where the opening stopped (ELOOP or
// ENOTDIR there: that component is a link or no folder).
struct FolderOpening {
  UniqueFolder folder;
  int error = 0;
  std::filesystem::path at;
};
FolderOpening open_folder_without_links(const std::filesystem::path& folder, bool make_missing);

// What an entry is, as the engines ask it.
enum class EntryKind { regular, folder, symlink, other };
struct EntryInfo {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  double modified = 0;  // seconds since 1970
  double accessed = 0;
  double changed = 0;            // when its name, owner, mode or content last changed (ctime)
  double born = 0;               // when it was made, where the file system keeps that; else 0
  std::int64_t modified_ns = 0;  // the modification time exactly, for telling versions apart
  // The change time exactly, counted as `modified_ns` is (Windows counts from 1601); there the
  // last write stands for it where the file system keeps no change time.
  std::int64_t changed_ns = 0;
  FolderId id;  // (device, inode); (volume serial, file index): for folders and files alike
};

// The entry `name` of the folder held as `folder` (a whole path at CURRENT_FOLDER), a link
// at the name followed or not. A failure carries the errno-style code (ENOENT, ENOTDIR...).
Result<EntryInfo> entry_info_at(FolderHandle folder, const NativeChar* name, bool follow_link);
Result<EntryInfo> entry_info(const std::filesystem::path& path, bool follow_link);

// Removes the file (a link as a link, never what it points to) `name` of the folder.
Status remove_file_at(FolderHandle folder, const NativeChar* name);
// Removes a file or link by its path; a missing one is a failure with ENOENT.
Status remove_file(const std::filesystem::path& path);

// Whether another program uses the file `seen` at `name`: it holds a lock on it, or the name
// now leads elsewhere. Best effort: a file that cannot be opened for the probe counts as free.
bool file_in_use_at(FolderHandle folder, const NativeChar* name, const EntryInfo& seen);

// The folder at `path` held open, a link at its last name not followed; invalid when it is
// gone or no folder.
UniqueFolder hold_folder(const std::filesystem::path& path);

// A second hold of the folder held as `folder`, which outlives the first: for work on its
// files that goes on after the walk has left it. Invalid when the system gives no handle.
UniqueFolder share_folder(FolderHandle folder);

// What the folder held as `folder` is, by its handle: its identity whatever its path now.
Result<EntryInfo> held_folder_info(FolderHandle folder);

// True when both paths hold the same file: one identity, or the same bytes (or link text).
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quillo
