#include "platform/fanotify_ignore_marks.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/fs_ops.h"
#include "platform/path_names.h"

// Ignore marks that cover a folder's entries too came with Linux 6.0; older headers lack
// them.
#ifndef FAN_MARK_IGNORE
#define FAN_MARK_IGNORE 0x00000400
#endif
#ifndef FAN_MARK_IGNORE_SURV
#define FAN_MARK_IGNORE_SURV (FAN_MARK_IGNORE | FAN_MARK_IGNORED_SURV_MODIFY)
#endif

namespace quillo {
namespace {

// Every event the watcher asks for, in the folder itself and in its entries.
constexpr std::uint64_t IGNORED_EVENTS = FAN_CREATE | FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_DELETE |
                                         FAN_MOVED_FROM | FAN_ATTRIB | FAN_ONDIR |
                                         FAN_EVENT_ON_CHILD;
// Most folders marked below one ignored folder, and most levels: the kernel holds each
// marked folder in memory. Changes in the others are filtered as they come.
constexpr std::size_t MOST_FOLDERS = 10000;
constexpr std::size_t MOST_LEVELS = 64;

// The mount a folder open as `dir` is seen through (or the one at `path` from it).
std::optional<std::uint64_t> mount_id(int dir, const char* path = "") {
  struct statx st;
  if (::statx(dir, path, *path ? 0 : AT_EMPTY_PATH, STATX_MNT_ID, &st) != 0 ||
      !(st.stx_mask & STATX_MNT_ID)) {
    return std::nullopt;
  }
  return st.stx_mnt_id;
}

}  // namespace

FanotifyIgnoreMarks::FanotifyIgnoreMarks(int group, std::vector<std::filesystem::path> folders)
    : group_(group), folders_(std::move(folders)), placed_(folders_.size()) {}

void FanotifyIgnoreMarks::place(const MarkedAt& marked_at) {
  for (std::size_t i = 0; i < folders_.size() && !refused_ && !full_; ++i) {
    if (!placed_[i].empty() || folders_[i].empty()) continue;
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folders_[i], error);
    if (error) continue;  // not there yet: looked for again with the next tree
    FolderOpening opened = open_folder_without_links(real, false);
    struct statfs fs;
    if (!opened.folder.valid() || ::fstatfs(opened.folder.get(), &fs) != 0) continue;
    // Events are named through the mount where their file system was marked. Seen through
    // another one (a bind mount), these folders may be watched ones under another name.
    const std::string marked = marked_at(fs);
    const std::optional<std::uint64_t> mount = mount_id(opened.folder.get());
    if (marked.empty() || !mount || mount != mount_id(AT_FDCWD, marked.c_str())) continue;
    placed_[i] = real.native();
    _walk(std::move(opened.folder), *mount, true);
  }
}

void FanotifyIgnoreMarks::moved_in(int parent, const char* name, const std::string& real) {
  bool any = false;
  for (const std::string& placed : placed_) {
    if (placed.empty()) continue;
    if (lies_below(real, placed)) return;  // still ignored where it is now
    any = true;
  }
  if (!any) return;
  UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const std::optional<std::uint64_t> mount = folder.valid() ? mount_id(folder.get()) : std::nullopt;
  if (mount) _walk(std::move(folder), *mount, false);
}

void FanotifyIgnoreMarks::clear() {
  // The group's marks of single folders are all ignore marks; its file systems' stay.
  bool any = false;
  for (std::string& placed : placed_) {
    any = any || !placed.empty();
    placed.clear();
  }
  if (any) (void)::fanotify_mark(group_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
  full_ = false;
}

void FanotifyIgnoreMarks::_walk(UniqueFd root, std::uint64_t mount, bool add) {
  if (!_mark(root.get(), add) && add) return;
  // Taking marks off is not bounded: a folder moved out may carry any of them, and it is
  // about to be walked whole for its files anyway.
  std::size_t left = add ? MOST_FOLDERS - 1 : SIZE_MAX;
  // The listings of the folders on the way down. Each subfolder is opened from its parent,
  // never through a link, and only on the same mount: another file system, or a bind
  // mount of a watched folder, keeps its events.
  std::vector<UniqueDir> way;
  if (UniqueDir top = open_listing(std::move(root))) way.push_back(std::move(top));
  while (!way.empty() && left > 0 && !(add && full_)) {
    const dirent* entry = ::readdir(way.back().get());
    if (entry == nullptr) {
      way.pop_back();
      continue;
    }
    if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) ||
        std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    UniqueFd folder(::openat(::dirfd(way.back().get()), entry->d_name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || mount_id(folder.get()) != mount) continue;
    // Only below a marked folder are there marks to place; any folder may carry one off.
    if (!_mark(folder.get(), add) && add) continue;
    --left;
    if (way.size() < MOST_LEVELS) {
      if (UniqueDir listing = open_listing(std::move(folder))) way.push_back(std::move(listing));
    }
  }
}

bool FanotifyIgnoreMarks::_mark(int folder, bool add) {
  if (refused_) return false;
  const unsigned int flags =
      add ? FAN_MARK_ADD | FAN_MARK_IGNORE_SURV : FAN_MARK_REMOVE | FAN_MARK_IGNORE;
  if (::fanotify_mark(group_, flags, IGNORED_EVENTS, folder, nullptr) == 0) return true;
  // Refused before Linux 6.0; out of marks or of kernel memory. A folder without a mark
  // (ENOENT, when one is taken off) is no failure.
  if (add && errno == EINVAL) refused_ = true;
  if (add && (errno == ENOSPC || errno == ENOMEM)) full_ = true;
  return false;
}

}  // namespace quillo
