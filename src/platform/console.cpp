#include "platform/console.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/console_stream.h"

namespace quillo {
namespace {

std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

void write_whole(ConsoleStream stream, std::string_view text) {
  std::lock_guard lock(console_mutex());
  write_console_stream(stream, text);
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
  write_whole(ConsoleStream::output, whole);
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
  write_whole(ConsoleStream::error, whole);
}

void console_write(std::string_view text) { write_whole(ConsoleStream::output, text); }

}  // namespace quillo
