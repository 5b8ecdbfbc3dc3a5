#pragma once

// Inside the platform layer: the one step of the console that differs between the
// platforms, writing text to standard output or error as it stands. One writer at a time
// writes standard output (the console's writer thread); a closed console is not the
// program's failure, so nothing is reported.

#include <string_view>

namespace quillo {

enum class ConsoleStream { output, error };

void write_console_stream(ConsoleStream stream, std::string_view text);

}  // namespace quillo
