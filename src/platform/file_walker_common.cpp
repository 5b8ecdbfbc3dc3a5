// The parts of the walker that read alike on every platform.

#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "platform/walk_detail.h"

namespace quillo {

std::optional<FolderId> folder_identity(const std::filesystem::path& folder) {
  const Result<EntryInfo> info = entry_info(folder, true);
  if (!info || info.value().kind != EntryKind::folder) return std::nullopt;
  return info.value().id;
}

// Climbs from the resolved path to the root and compares identities, not names: /a/b/c is tested
// as /a/b/c, /a/b, /a and /. A component that does not exist has no identity and simply fails to
// match, so a path still to be created is judged by its existing parents.
bool lies_in_folder(const std::filesystem::path& path, const FolderId& folder) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  for (;; real = real.parent_path()) {
    if (folder_identity(real) == folder) return true;
    if (!real.has_relative_path()) return false;
  }
}

Status FileWalker::walk(const std::filesystem::path& root, const OnFile& on_file,
                        const KeepGoing& keep_going) {
  return walk_at(
      root, [&](const FileAt& file) { on_file(file.path); }, keep_going);
}

Status FileWalker::walk_at(const std::filesystem::path& root, const OnFileAt& on_file,
                           const KeepGoing& keep_going, WalkOptions options) {
  if (root.empty()) return {};
  try {
    // Only bad_alloc turns into a failure; another exception, such as one thrown by on_file,
    // passes on to the caller.
    walk_detail::walk_tree(root, on_file, keep_going, options);
  } catch (const std::bad_alloc&) {
    return Status::failure("内存不足");
  }
  return {};
}

}  // namespace quillo
