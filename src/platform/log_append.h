#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.h"

// The file steps of append_log_line, one set for each platform, so the order of the steps
// (folder, size, rotation, append) stays in one place.
namespace quillo::log_append {

Status make_folder(const std::filesystem::path& folder);
// The size of the log when a regular file is at its name; a link there is never followed.
std::optional<std::uintmax_t> regular_size(const std::filesystem::path& log);
// Renames the log over an older one.
Status rotate(const std::filesystem::path& log, const std::filesystem::path& older);
// Appends the lines in one piece; a link, folder, FIFO or device at the name is refused.
Status append(const std::filesystem::path& log, std::string_view lines);

}  // namespace quillo::log_append
