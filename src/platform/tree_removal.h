#pragma once

#include <filesystem>

#include "platform/result.h"

namespace quillo {

// Removes everything inside a folder, subfolders with all they hold, and leaves the folder
// itself. Works relative to open folder handles and never follows a symbolic link: a link
// is removed as a link. A folder that is missing counts as empty. Goes on past entries that
// cannot be removed and returns the first failure, naming its path.
Status remove_contents_of(const std::filesystem::path& folder, bool follow_folder_link = false);

}  // namespace quillo
