#pragma once

#include <functional>
#include <string_view>

namespace quillo {

// Writes one console line (a line break is added) to standard output in a single piece,
// so lines from several threads never interleave. Texts are UTF-8: a Windows console is given
// them as UTF-16, a file or pipe gets the bytes as they are, with "\n" and no "\r".
void console_line(std::string_view line);

// Told of every console line after it is written, on the thread that wrote it, outside the
// console's lock. Lines that the observer itself writes are not told again, so an observer
// that fails and says so on the console cannot recurse. An empty function removes it.
using ConsoleObserver = std::function<void(std::string_view line)>;
void set_console_observer(ConsoleObserver observer);

// The same for standard error, used for failure traces.
void console_error(std::string_view text);

// Writes text to standard output as it stands, without a line break (a prompt).
void console_write(std::string_view text);

}  // namespace quillo
