/*
 * Writes console text straight to the standard descriptors, without stdio buffering, and ignores a
 * failed write.
 */
#include <unistd.h>

#include "platform/console_stream.h"
#include "platform/fs_ops.h"

namespace quillo {

void write_console_stream(ConsoleStream stream, std::string_view text) {
  (void)write_all(stream == ConsoleStream::error ? STDERR_FILENO : STDOUT_FILENO, text);
}

bool error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace quillo
