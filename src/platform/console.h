#pragma once

#include <string_view>

namespace quillo {

// Writes one console line (a line break is added) to standard output in a single piece,
// so lines from several threads never interleave.
void console_line(std::string_view line);

// The same for standard error, used for failure traces.
void console_error(std::string_view text);

// Writes text to standard output as it stands, without a line break (a prompt).
void console_write(std::string_view text);

}  // namespace quillo
