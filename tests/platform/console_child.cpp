// quillo_console_child CASE: the child's part of a console test, in a process of its own
// started afresh (a forked child writes its console lines itself). Its standard output is a
// pipe that the test reads only when it chooses; file descriptor 3 tells the test that the
// writing is done, and on 4 the test answers.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/worker.h"

namespace {

using namespace std::chrono_literals;

void tell_test() {
  if (::write(3, "d", 1) != 1) _exit(3);
}
void wait_for_test() {
  char byte;
  if (::read(4, &byte, 1) != 1) _exit(3);
}

// Alert lines from a worker until the pipe has long been full, then the program's end: the
// worker stopped and joined, the exit's wait for the console.
int worker_then_exit() {
  quillo::Worker worker;
  std::atomic<long> lines{0};
  (void)worker.start([&](quillo::Worker::Run& run) {
    const std::string text(200, 'x');
    while (!run.stop_requested()) {
      quillo::console_line("⚠️ 实时防护警报: /d/worm.exe - " + text);
      ++lines;
    }
  });
  while (lines < 20000) std::this_thread::sleep_for(1ms);
  tell_test();
  worker.shutdown();
  return 0;  // the exit waits for the console at most CONSOLE_EXIT_WAIT
}

// Two threads' numbered lines, far past the queue, while nobody reads; then, once the test
// reads, one line more.
int lines_past_the_queue(int threads, int each) {
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t, each] {
      for (int i = 0; i < each; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "✅ %d %06d ", t, i);
        quillo::console_line(head + std::string(100, 'y'));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  tell_test();
  wait_for_test();
  if (!quillo::console_flush(10s)) return 4;
  quillo::console_line("✅ end");
  return quillo::console_flush(10s) ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc == 4 ? argv[1] : "";
  if (which == "worker") return worker_then_exit();
  if (which == "drop") return lines_past_the_queue(std::stoi(argv[2]), std::stoi(argv[3]));
  std::fprintf(stderr, "usage: quillo_console_child worker - - | drop THREADS EACH\n");
  return 2;
}
