// The console against a reader that stops reading: a child process writes its lines into a
// pipe that the test leaves unread, as a suspended terminal or a stuck log collector would.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/worker.h"

namespace quillo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A child process running `body` with its standard output on a pipe; the test reads the pipe
// only when it chooses to.
class Child {
 public:
  explicit Child(const std::function<void(int to_test, int from_test)>& body) {
    int out[2], up[2], down[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0 ||
        ::pipe2(down, O_CLOEXEC) != 0) {
      std::abort();
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(up[0]);
      ::close(down[1]);
      body(up[1], down[0]);
      _exit(0);
    }
    ::close(out[1]);
    ::close(up[1]);
    ::close(down[0]);
    out_ = out[0];
    up_ = up[0];
    down_ = down[1];
  }
  ~Child() {
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, up_, down_}) ::close(fd);
  }

  // Waits for the byte the child sends when it is done writing.
  bool told_within(std::chrono::seconds limit) const {
    pollfd told{up_, POLLIN, 0};
    char byte;
    return ::poll(&told, 1, static_cast<int>(limit / 1ms)) == 1 && ::read(up_, &byte, 1) == 1;
  }
  void tell() const {
    if (::write(down_, "g", 1) != 1) ADD_FAILURE() << "the child is gone";
  }
  bool ended_within(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Everything the child writes until it closes its standard output.
  std::string read_all() const {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, up_ = -1, down_ = -1;
  bool ended_ = false;
};

void tell_test(int fd) {
  if (::write(fd, "d", 1) != 1) _exit(3);
}
void wait_for_test(int fd) {
  char byte;
  if (::read(fd, &byte, 1) != 1) _exit(3);
}

TEST(Console, AReaderThatStopsReadingHoldsNeitherAWorkerNorTheExit) {
  Child child([](int to_test, int) {
    Worker worker;
    std::atomic<long> lines{0};
    (void)worker.start([&](Worker::Run& run) {
      const std::string text(200, 'x');
      while (!run.stop_requested()) {
        console_line("⚠️ 实时防护警报: /d/worm.exe - " + text);
        ++lines;
      }
    });
    // Far more than the pipe holds.
    while (lines < 20000) std::this_thread::sleep_for(1ms);
    tell_test(to_test);
    worker.shutdown();
    (void)console_flush(CONSOLE_EXIT_WAIT);
  });
  EXPECT_TRUE(child.told_within(10s)) << "the worker blocked in a console line";
  EXPECT_TRUE(child.ended_within(5s)) << "the exit waited for the reader";
}

// Lines of one size, numbered per thread, so that once one line finds no room none does.
std::string numbered(int thread, int i) {
  char head[32];
  std::snprintf(head, sizeof head, "✅ %d %06d ", thread, i);
  return head + std::string(100, 'y');
}

TEST(Console, LinesDroppedWhileTheReaderWasAwayAreCountedWhenItReadsAgain) {
  constexpr int THREADS = 2;
  constexpr int EACH = 60000;  // 13 MB in all, past the queue
  Child child([](int to_test, int from_test) {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < EACH; ++i) console_line(numbered(t, i));
      });
    }
    for (std::thread& thread : threads) thread.join();
    tell_test(to_test);
    wait_for_test(from_test);
    if (!console_flush(10s)) _exit(4);
    console_line("✅ end");
    if (!console_flush(10s)) _exit(4);
  });
  ASSERT_TRUE(child.told_within(30s)) << "a console line waited for the reader";
  child.tell();
  const std::string out = child.read_all();
  EXPECT_TRUE(child.ended_within(10s));

  std::vector<int> next(THREADS, 0);
  long shown = 0;
  std::vector<std::string> others;
  const std::string tail(100, 'y');
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = out.substr(start, end - start);
    int t = -1, i = -1;
    if (line.size() == numbered(0, 0).size() && line.ends_with(tail) &&
        std::sscanf(line.c_str(), "✅ %d %d ", &t, &i) == 2 && t >= 0 && t < THREADS) {
      ASSERT_TRUE(others.empty()) << "a line of thread " << t << " after " << others.front();
      ASSERT_EQ(i, next[t]) << "thread " << t << ": lines lost or out of order";
      ++next[t];
      ++shown;
    } else {
      others.push_back(line);
    }
  }
  const long dropped = static_cast<long>(THREADS) * EACH - shown;
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(others, (std::vector<std::string>{"⚠️ 控制台输出过慢，已丢弃 " +
                                                  std::to_string(dropped) + " 行",
                                              "✅ end"}));
}

}  // namespace
}  // namespace quillo
