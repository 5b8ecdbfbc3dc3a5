#pragma once

#include <cstdint>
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

// Reads and parses a whole file. A file larger than `max_bytes` is refused unread, with
// QuilloError::too_large, so a huge file costs neither the time nor the memory.
Result<Json> read_json_file(const std::filesystem::path& path,
                            std::uintmax_t max_bytes = UINTMAX_MAX);

// Writes a value whole and atomically in the data files' format.
Status write_json_file(const std::filesystem::path& path, const Json& value);

// Copies a data file that could not be loaded aside as {name}.corrupt-{FILE_STAMP}
// (with "_1", "_2", ... when taken), and returns the copy's path.
Result<std::filesystem::path> copy_aside_corrupt(const std::filesystem::path& path,
                                                 const NowFn& now = system_now);

// Moves such a file to the same name by a rename, never over an existing file: for a file
// too large to copy. Returns the new path.
Result<std::filesystem::path> move_aside_corrupt(const std::filesystem::path& path,
                                                 const NowFn& now = system_now);

// What became of a data file that could not be loaded.
struct SetAside {
  // False when the file could not be kept aside: it stays where it is and must not be
  // overwritten.
  bool kept = false;
  // True when it was moved away, so its name is free as for a missing file.
  bool moved = false;
  std::filesystem::path aside;
  std::string error;
  // The end of the loader's failure line, saying where the file went or that it stayed.
  std::string note() const;
};

// Keeps a data file that could not be loaded before anything replaces it: copied aside, or
// moved aside when it was refused as too large (a copy would cost as much disk again).
SetAside set_aside_unloadable(const std::filesystem::path& path, bool too_large,
                              const NowFn& now = system_now);

}  // namespace quillo
