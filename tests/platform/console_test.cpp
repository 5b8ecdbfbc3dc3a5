// The console against a reader that stops reading: a child program writes its lines into a
// pipe that the test leaves unread, as a suspended terminal or a stuck log collector would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace quillo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The child program running one case, its standard output on a pipe that the test reads
// only when it chooses; descriptor 3 of the child tells the test, 4 hears from it.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int out[2], up[2], down[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0 ||
        ::pipe2(down, O_CLOEXEC) != 0) {
      std::abort();
    }
    args.insert(args.begin(), QUILLO_CONSOLE_CHILD);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(up[1], 3);
      ::dup2(down[0], 4);
      ::execv(QUILLO_CONSOLE_CHILD, argv.data());
      _exit(127);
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

TEST(Console, AReaderThatStopsReadingHoldsNeitherAWorkerNorTheExit) {
  Child child({"worker", "-", "-"});
  EXPECT_TRUE(child.told_within(10s)) << "the worker blocked in a console line";
  EXPECT_TRUE(child.ended_within(5s)) << "the exit waited for the reader";
}

// Lines of one size, numbered per thread, as the child writes them: once one line finds no
// room, none does.
std::string numbered(int thread, int i) {
  char head[32];
  std::snprintf(head, sizeof head, "✅ %d %06d ", thread, i);
  return head + std::string(100, 'y');
}

TEST(Console, LinesDroppedWhileTheReaderWasAwayAreCountedWhenItReadsAgain) {
  constexpr int THREADS = 2;
  constexpr int EACH = 60000;  // 13 MB in all, past the queue
  Child child({"drop", std::to_string(THREADS), std::to_string(EACH)});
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
