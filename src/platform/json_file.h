#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/time_format.h"

namespace quillo {

using Json = nlohmann::ordered_json;

// Deeper documents are not loadable: the library parses them but cannot write them back.
inline constexpr int MAX_JSON_DEPTH = 64;

// The data files' format: two-space indent, non-ASCII as it is, no final line break.
// Throws nlohmann::json::type_error on a string that is not valid UTF-8.
std::string dump_json(const Json& value);

// Parses UTF-8 JSON text with the depth cap.
Result<Json> parse_json(std::string_view text);

// Reads and parses a whole file.
Result<Json> read_json_file(const std::filesystem::path& path);

// Writes a value whole and atomically in the data files' format.
Status write_json_file(const std::filesystem::path& path, const Json& value);

// Copies a data file that could not be loaded aside as {name}.corrupt-{FILE_STAMP}
// (with "_1", "_2", ... when taken), and returns the copy's path.
Result<std::filesystem::path> copy_aside_corrupt(const std::filesystem::path& path,
                                                 const NowFn& now = system_now);

}  // namespace quillo
