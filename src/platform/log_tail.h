#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace quillo {

// What a log shows at most: a longer line is cut (its line break kept) and marked, and when
// the kept lines would take more than the text cap, the oldest of them are left out.
inline constexpr std::size_t LOG_LINE_MAX_BYTES = 64 * 1024;
inline constexpr std::size_t LOG_TEXT_MAX_BYTES = 4 * 1024 * 1024;

// The end of a text file: its last lines as they stand (each with its line break; a last
// line without one counts too), within the caps, and the number of lines in the whole file.
struct LogTail {
  std::string text;
  std::uint64_t total_lines = 0;
};

// Put after the shown part of a cut line: " …[此行过长，已截断 {cut_bytes} 字节]".
std::string cut_line_marker(std::uint64_t cut_bytes);
// The first line of a text that the cap cut short, counting every line not shown.
std::string hidden_lines_marker(std::uint64_t hidden_lines);

// Streams the file once, counting lines and checking that it is valid UTF-8, and keeps only
// the offsets and lengths of the last `keep` lines, whose shown parts it reads at the end: a
// log of any size, with lines of any length, loads with memory bounded by the caps. A line
// longer than `max_line_bytes` (its line break not counted) shows its first bytes, never
// half a character, then cut_line_marker; the shown lines take at most `max_text_bytes`,
// newest first, and when that leaves some of the `keep` lines out the text starts with
// hidden_lines_marker.
Result<LogTail> read_log_tail(const std::filesystem::path& path, std::size_t keep = 1000,
                              std::size_t max_line_bytes = LOG_LINE_MAX_BYTES,
                              std::size_t max_text_bytes = LOG_TEXT_MAX_BYTES);

// Empties an existing log file; a missing file stays missing, and a link, FIFO or device at
// the log's name is refused without blocking or touching what it points to.
Status empty_log_file(const std::filesystem::path& file);

}  // namespace quillo
