#include <algorithm>
#include <string>

#include "platform/console_stream.h"

#include "platform/win/win_util.h"

namespace quillo {
namespace {

// A console shows UTF-16 whatever its code page; a file or pipe gets the UTF-8 bytes as they
// are, without the C library's CR LF translation. The handle is asked for on every write, so
// a stream that is redirected meanwhile is followed. A closed console is not the program's
// failure: what cannot be written is dropped.
void write_whole(DWORD stream, std::string_view text) {
  const HANDLE out = ::GetStdHandle(stream);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    const std::wstring shown = wide(text);
    for (std::size_t done = 0; done < shown.size();) {
      DWORD n = 0;
      const auto part = static_cast<DWORD>(std::min<std::size_t>(shown.size() - done, 1u << 20));
      if (!::WriteConsoleW(out, shown.data() + done, part, &n, nullptr) || n == 0) return;
      done += n;
    }
    return;
  }
  for (std::size_t done = 0; done < text.size();) {
    DWORD n = 0;
    const auto part = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
    if (!::WriteFile(out, text.data() + done, part, &n, nullptr) || n == 0) return;
    done += n;
  }
}

}  // namespace

void write_console_stream(ConsoleStream stream, std::string_view text) {
  write_whole(stream == ConsoleStream::error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, text);
}

bool error_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace quillo
