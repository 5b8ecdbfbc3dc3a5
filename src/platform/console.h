#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace quillo {

// Hands one console line (a line break is added) to the console's writer thread, which
// writes it whole to standard output, so lines from several threads never interleave and
// the lines of one thread keep their order. Texts are UTF-8: a Windows console is given them
// as UTF-16, a file or pipe gets the bytes as they are, with "\n" and no "\r".
//
// Never waits for the reader of standard output: while more than CONSOLE_QUEUE_BYTES wait
// to be written (a suspended terminal, a stuck log collector), further lines are dropped
// and counted, and once the writer can write again it says how many were dropped.
void console_line(std::string_view line);
// The same for several lines at once, each ended by its line break, handed over together.
void console_lines(std::string_view lines);

// Sends every console line to standard error from now on: for a program whose standard
// output carries its results.
void send_console_lines_to_error();

// What may wait to be written before lines are dropped.
inline constexpr std::size_t CONSOLE_QUEUE_BYTES = 8u * 1024 * 1024;

// Told of every console line once it is handed over (written or waiting, or dropped), on the
// thread that wrote it, outside the console's lock. Lines that the observer itself writes are
// not told again, so an observer that fails and says so on the console cannot recurse. An
// empty function removes it.
using ConsoleObserver = std::function<void(std::string_view line)>;
void set_console_observer(ConsoleObserver observer);

// Waits until every line handed over so far is written, at most `limit`; false when the time
// ran out first. The process's exit waits so for at most CONSOLE_EXIT_WAIT.
bool console_flush(std::chrono::milliseconds limit);
inline constexpr std::chrono::milliseconds CONSOLE_EXIT_WAIT{1000};

// Standard output directly, as the text stands: for a program whose results go there while
// its console lines go to standard error.
void console_result(std::string_view text);
// Standard error directly, without a line break added: for progress shown in place.
void console_progress(std::string_view text);
// Whether standard error is a terminal (a console on Windows), where progress may be shown.
bool error_is_terminal();

// Standard error, for failure traces, and a prompt on standard output without a line break:
// both written directly, after the lines before them (waiting at most CONSOLE_EXIT_WAIT).
void console_error(std::string_view text);
void console_write(std::string_view text);

}  // namespace quillo
