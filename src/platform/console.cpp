#include "platform/console.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/fs_ops.h"

namespace quillo {
namespace {

std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

void write_whole(int fd, std::string_view text) {
  std::lock_guard lock(console_mutex());
  (void)write_all(fd, text);  // a closed console is not the program's failure
}

}  // namespace

void console_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  write_whole(STDOUT_FILENO, whole);
}

void console_error(std::string_view text) {
  std::string whole(text);
  if (whole.empty() || whole.back() != '\n') whole.push_back('\n');
  write_whole(STDERR_FILENO, whole);
}

void console_write(std::string_view text) { write_whole(STDOUT_FILENO, text); }

}  // namespace quillo
