// A log of whole lines kept open between appends: what its name holds is followed, and two
// processes that find it full at once move it aside once.
#include "platform/log_file.h"

#include "platform/json_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::read_text;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lines of one length: `who` 0-9, `n` 0-999.
std::string line_of(int who, int n) {
  char line[64];
  std::snprintf(line, sizeof line, "{\"who\": %d, \"n\": %03d, \"pad\": \"%s\"}\n", who, n,
                std::string(30, 'z').c_str());
  return line;
}

std::set<std::string> lines_in(const std::string& text) {
  std::set<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.insert(text.substr(start, end - start + 1));
  }
  return lines;
}

// Two processes, released at one moment, each append a few lines to a log that the first of
// them finds at its limit: the old log must end up whole in .1 and every new line in one of
// the two. Each trial has a narrow window; enough trials hit it with the old rotation.
TEST(LogFile, TwoProcessesFindingTheLogFullMoveItAsideOnce) {
  constexpr int TRIALS = 200;
  constexpr int OLD_LINES = 40;
  constexpr int EACH = 4;
  const std::size_t size = line_of(0, 0).size();
  Sandbox box;
  int lost_old = 0, lost_new = 0, failed = 0;
  for (int trial = 0; trial < TRIALS; ++trial) {
    const fs::path folder = box / std::to_string(trial);
    std::string old_log;
    for (int n = 0; n < OLD_LINES; ++n) old_log += line_of(9, n);
    box.write(std::to_string(trial) + "/a.log", old_log);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int who = 0; who < 2; ++who) {
      children[who] = ::fork();
      if (children[who] == 0) {
        ::close(go[1]);
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 0) _exit(3);
        bool all = true;
        for (int n = 0; n < EACH; ++n) {
          all = append_log_line(folder, "a.log", line_of(who, n), OLD_LINES * size).ok() && all;
        }
        _exit(all ? 0 : 1);
      }
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte;
    for (int who = 0; who < 2; ++who) ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(go[1]);  // both wake at once
    ::close(ready[0]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    const std::set<std::string> older = lines_in(read_text(folder / "a.log.1"));
    const std::set<std::string> newer = lines_in(read_text(folder / "a.log"));
    if (older != lines_in(old_log)) ++lost_old;
    for (int who = 0; who < 2; ++who) {
      for (int n = 0; n < EACH; ++n) {
        if (!newer.count(line_of(who, n)) && !older.count(line_of(who, n))) {
          ++lost_new;
        }
      }
    }
  }
  EXPECT_EQ(lost_old, 0) << "trials whose old log was replaced";
  EXPECT_EQ(lost_new, 0) << "new lines in neither log";
  EXPECT_EQ(failed, 0) << "appends that failed";
}

TEST(LogFile, AHeldLogIsMovedAsideAtItsLimitAndBegunAgain) {
  Sandbox box;
  const std::size_t size = line_of(0, 0).size();
  LogFile file(box / "data", "a.log", 2 * size);
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(file.append(line_of(0, n)));
  EXPECT_EQ(read_text(box / "data/a.log.1"), line_of(0, 2) + line_of(0, 3));
  EXPECT_EQ(read_text(box / "data/a.log"), line_of(0, 4));
}

// A log held open follows its name: each case changes what the name holds after a first
// append, and the second append must go to what the name holds then, or be refused.
TEST(LogFile, TheNameIsFollowedBetweenAppends) {
  const std::string first = line_of(1, 1);
  const std::string second = line_of(1, 2);
  const struct {
    const char* label;
    std::function<void(const fs::path& log, const fs::path& aside)> change;
    bool refused;
  } cases[] = {
      {"moved aside by another process",
       [](const fs::path& log, const fs::path& aside) { fs::rename(log, aside); }, false},
      {"removed by hand", [](const fs::path& log, const fs::path&) { fs::remove(log); }, false},
      {"replaced by another file",
       [](const fs::path& log, const fs::path& aside) {
         fs::rename(log, aside);
         std::FILE* made = std::fopen(log.c_str(), "w");
         std::fclose(made);
       },
       false},
      {"replaced by a FIFO",
       [](const fs::path& log, const fs::path& aside) {
         fs::rename(log, aside);
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
       },
       true},
      {"replaced by a link to the old log",
       [](const fs::path& log, const fs::path& aside) {
         fs::rename(log, aside);
         fs::create_symlink(aside, log);
       },
       true},
  };
  for (const auto& c : cases) {
    Sandbox box;
    const fs::path log = box / "data/a.log";
    const fs::path aside = box / "aside.log";
    LogFile file(box / "data", "a.log");
    ASSERT_TRUE(file.append(first)) << c.label;
    c.change(log, aside);
    const auto started = std::chrono::steady_clock::now();
    const Status again = file.append(second);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.label;
    EXPECT_EQ(read_text(aside), fs::exists(aside) ? first : "") << c.label;
    if (c.refused) {
      EXPECT_TRUE(again.is(QuilloError::not_regular_file) ||
                  again.is(std::errc::too_many_symbolic_link_levels))
          << c.label << ": " << again.error();
    } else {
      ASSERT_TRUE(again) << c.label << ": " << again.error();
      EXPECT_EQ(read_text(log), second) << c.label;
    }
  }
}

}  // namespace
}  // namespace quillo
