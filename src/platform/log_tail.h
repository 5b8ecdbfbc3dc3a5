#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace quillo {

// The end of a text file: its last lines as they stand (each with its line break; a last
// line without one counts too) and the number of lines in the whole file.
struct LogTail {
  std::string text;
  std::uint64_t total_lines = 0;
};

// Streams the file once, counting lines and checking that it is valid UTF-8, and keeps
// only the offsets of the last `keep` lines, which it reads at the end: a log of any size
// loads with memory bounded by those lines.
Result<LogTail> read_log_tail(const std::filesystem::path& path, std::size_t keep = 1000);

}  // namespace quillo
