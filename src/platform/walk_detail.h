#pragma once

// Inside the platform layer: the one step of a walk that each platform does its own way.

#include <filesystem>

#include "platform/file_walker.h"

namespace quillo::walk_detail {

// Walks the tree below `root` (not empty); may throw std::bad_alloc.
void walk_tree(const std::filesystem::path& root, const FileWalker::OnFileAt& on_file,
               const FileWalker::KeepGoing& keep_going, const WalkOptions& options);

}  // namespace quillo::walk_detail
