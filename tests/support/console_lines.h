#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace quillo::testing {

// Expects `out` to be `count` whole lines, each begun by "✅ " and ended by `tail` and a line
// break: lines that many threads wrote at once were not mixed or cut.
inline void expect_whole_lines(const std::string& out, const std::string& tail, std::size_t count) {
  std::size_t lines = 0;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(start, end - start);
    EXPECT_EQ(line.substr(0, 4), "✅ ");
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, count);
}

// The console lines written while it lives, each ended by a line break.
class ConsoleLines {
 public:
  ConsoleLines() {
    set_console_observer([this](std::string_view line) { text_.append(line).append("\n"); });
  }
  ~ConsoleLines() { set_console_observer({}); }
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;
  std::string finish() {
    set_console_observer({});
    return text_;
  }

 private:
  std::string text_;
};

}  // namespace quillo::testing
