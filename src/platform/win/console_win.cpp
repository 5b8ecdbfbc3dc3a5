#include "platform/console.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/win/win_util.h"

namespace quillo {
namespace {

std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

// A console shows UTF-16 whatever its code page; a file or pipe gets the UTF-8 bytes as they
// are, without the C library's CR LF translation. The handle is asked for on every write, so
// a stream that is redirected meanwhile is followed. A closed console is not the program's
// failure: what cannot be written is dropped.
void write_whole(DWORD stream, std::string_view text) {
  std::lock_guard lock(console_mutex());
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

std::mutex observer_mutex;
std::shared_ptr<const ConsoleObserver> observer;
thread_local bool observing = false;

}  // namespace

void set_console_observer(ConsoleObserver next) {
  std::shared_ptr<const ConsoleObserver> made;
  if (next) made = std::make_shared<const ConsoleObserver>(std::move(next));
  std::lock_guard lock(observer_mutex);
  observer.swap(made);
}

void console_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  write_whole(STD_OUTPUT_HANDLE, whole);
  if (observing) return;
  std::shared_ptr<const ConsoleObserver> told;
  {
    std::lock_guard lock(observer_mutex);
    told = observer;
  }
  if (!told) return;
  // A copy: the observer may be replaced meanwhile, and the old one stays whole until done.
  observing = true;
  try {
    (*told)(line);
  } catch (...) {
    // What observes the console never makes a console line fail.
  }
  observing = false;
}

void console_error(std::string_view text) {
  std::string whole(text);
  if (whole.empty() || whole.back() != '\n') whole.push_back('\n');
  write_whole(STD_ERROR_HANDLE, whole);
}

void console_write(std::string_view text) { write_whole(STD_OUTPUT_HANDLE, text); }

}  // namespace quillo
