// The parts of the walker that read alike on every platform.

#include "platform/file_walker.h"

namespace quillo {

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

}  // namespace quillo
