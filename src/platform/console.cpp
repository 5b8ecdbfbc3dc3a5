#include "platform/console.h"

#ifndef _WIN32
#include <pthread.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console_stream.h"

namespace quillo {
namespace {

constexpr std::size_t KEPT_BUFFER_BYTES = 1u << 20;

// The text waiting for the writer thread, whole lines in the order they were handed over.
struct ConsoleQueue {
  std::mutex mutex;
  std::condition_variable has_text;
  std::condition_variable written;
  std::string waiting;
  std::uint64_t dropped = 0;  // lines dropped since the writer last took the text
  std::uint64_t handed = 0;   // pieces handed over, dropped ones included
  std::uint64_t done = 0;     // of those, the ones written or dropped
  bool writer_started = false;
  bool direct = false;  // no thread (one could not be made, or a forked child): written at once
};

ConsoleQueue* make_queue();

// Never destroyed: the writer may still be blocked on a reader that stopped reading when the
// process ends, and the exit must not wait for it.
ConsoleQueue*& queue_slot() {
  static ConsoleQueue* queue = make_queue();
  return queue;
}
ConsoleQueue& queue() { return *queue_slot(); }

std::mutex observer_mutex;
std::shared_ptr<const ConsoleObserver> observer;
thread_local bool observing = false;

// Where console lines go: standard output, or standard error for a program whose standard
// output carries its results.
std::atomic<ConsoleStream> lines_to{ConsoleStream::output};
ConsoleStream lines_stream() { return lines_to.load(std::memory_order_relaxed); }

// Two failure traces written at once stay apart.
std::mutex trace_mutex;

void writer_main(ConsoleQueue& q) {
  std::string batch;
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.has_text.wait(lock, [&] { return !q.waiting.empty(); });
    batch.swap(q.waiting);
    const std::uint64_t dropped = std::exchange(q.dropped, 0);
    const std::uint64_t upto = q.handed;
    lock.unlock();
    write_console_stream(lines_stream(), batch);
    // The dropped lines came after this text and before any handed over since.
    if (dropped > 0) {
      write_console_stream(lines_stream(), "⚠️ 控制台输出过慢，已丢弃 " +
                                               std::to_string(dropped) + " 行\n");
    }
    batch.clear();
    if (batch.capacity() > KEPT_BUFFER_BYTES) std::string().swap(batch);
    lock.lock();
    q.done = upto;
    q.written.notify_all();
  }
}

// Each piece is handed over with `end` after it.
void hand_over(const std::string_view* pieces, std::size_t count, std::string_view end) {
  ConsoleQueue& q = queue();
  std::unique_lock lock(q.mutex);
  if (!q.writer_started && !q.direct) {
    try {
      std::thread(writer_main, std::ref(q)).detach();
      q.writer_started = true;
    } catch (const std::system_error&) {
      q.direct = true;
    }
  }
  const bool was_empty = q.waiting.empty();
  for (std::size_t i = 0; i < count; ++i) {
    ++q.handed;
    if (q.direct) {
      std::string whole(pieces[i]);
      whole.append(end);
      write_console_stream(lines_stream(), whole);
      continue;
    }
    // A line longer than the whole queue still goes when nothing else waits.
    if (!q.waiting.empty() &&
        q.waiting.size() + pieces[i].size() + end.size() > CONSOLE_QUEUE_BYTES) {
      ++q.dropped;
      continue;
    }
    q.waiting.append(pieces[i]).append(end);
  }
  if (q.direct) {
    q.done = q.handed;
    return;
  }
  const bool wake = was_empty && !q.waiting.empty();
  lock.unlock();
  // Woken after the lock is let go, so the writer does not wake only to wait for it.
  if (wake) q.has_text.notify_one();
}

void tell_observer(const std::string_view* lines, std::size_t count) {
  if (observing) return;
  std::shared_ptr<const ConsoleObserver> told;
  {
    std::lock_guard lock(observer_mutex);
    told = observer;
  }
  if (!told) return;
  // A copy: the observer may be replaced meanwhile, and the old one stays whole until done.
  observing = true;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      (*told)(lines[i]);
    } catch (...) {
      // What observes the console never makes a console line fail.
    }
  }
  observing = false;
}

#ifndef _WIN32
// A child made by fork has no writer thread and may find the locks held by threads it does
// not have: it starts over with a queue of its own, and writes its lines itself, as a child
// that is about to run another program or end soon should.
void before_fork() {
  observer_mutex.lock();
  queue().mutex.lock();
}
void after_fork_in_parent() {
  queue().mutex.unlock();
  observer_mutex.unlock();
}
ConsoleQueue* parents_queue = nullptr;  // kept reachable; its lock stays held
void after_fork_in_child() {
  parents_queue = std::exchange(queue_slot(), new ConsoleQueue);
  queue().direct = true;
  observer_mutex.unlock();
}
#endif

ConsoleQueue* make_queue() {
#ifndef _WIN32
  ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
#endif
  return new ConsoleQueue;
}

// However the process ends its main function, what waits is written first, unless the
// reader keeps it waiting.
struct WaitAtExit {
  ~WaitAtExit() { (void)console_flush(CONSOLE_EXIT_WAIT); }
} wait_at_exit;

}  // namespace

void set_console_observer(ConsoleObserver next) {
  std::shared_ptr<const ConsoleObserver> made;
  if (next) made = std::make_shared<const ConsoleObserver>(std::move(next));
  std::lock_guard lock(observer_mutex);
  observer.swap(made);
}

void console_line(std::string_view line) {
  hand_over(&line, 1, "\n");
  tell_observer(&line, 1);
}

void console_lines(std::string_view lines) {
  std::vector<std::string_view> each;
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    each.push_back(lines.substr(start, end - start));
    start = end + 1;
  }
  hand_over(each.data(), each.size(), "\n");
  tell_observer(each.data(), each.size());
}

bool console_flush(std::chrono::milliseconds limit) {
  ConsoleQueue& q = queue();
  std::unique_lock lock(q.mutex);
  const std::uint64_t target = q.handed;
  return q.written.wait_for(lock, limit, [&] { return q.done >= target; });
}

void console_error(std::string_view text) {
  (void)console_flush(CONSOLE_EXIT_WAIT);
  std::string whole(text);
  if (whole.empty() || whole.back() != '\n') whole.push_back('\n');
  std::lock_guard lock(trace_mutex);
  write_console_stream(ConsoleStream::error, whole);
}

void console_write(std::string_view text) {
  hand_over(&text, 1, "");
  (void)console_flush(CONSOLE_EXIT_WAIT);
}

void send_console_lines_to_error() { lines_to = ConsoleStream::error; }

void console_result(std::string_view text) {
  std::lock_guard lock(trace_mutex);
  write_console_stream(ConsoleStream::output, text);
}

void console_progress(std::string_view text) {
  std::lock_guard lock(trace_mutex);
  write_console_stream(ConsoleStream::error, text);
}

}  // namespace quillo
