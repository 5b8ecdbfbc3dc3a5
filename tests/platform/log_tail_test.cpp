#include "platform/log_tail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

std::string numbered(int from, int to, const char* end = "\n") {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

TEST(LogTail, KeepsTheLastLinesAndCountsThemAll) {
  Sandbox box;
  const std::string long_line = std::string(3 << 20, 'x') + "\n";  // spans several reads
  // A three-byte character split by the 1 MiB read boundary.
  const std::string split = std::string((1 << 20) - 1, 'a') + "病\n";
  const struct {
    const char* label;
    std::string content;
    std::size_t keep;
    std::string text;
    std::uint64_t total;
  } cases[] = {
      {"1500 lines", numbered(1, 1500), 1000, numbered(501, 1500), 1500},
      {"empty", "", 1000, "", 0},
      {"last line without a break", "a\nb", 1000, "a\nb", 2},
      {"only a break", "\n", 1000, "\n", 1},
      {"CR LF", numbered(1, 3, "\r\n"), 2, numbered(2, 3, "\r\n"), 3},
      {"a long line among the last", "first\n" + long_line + "last", 2, long_line + "last", 3},
      {"UTF-8 across reads", split + "尾", 1000, split + "尾", 2},
  };
  for (const auto& c : cases) {
    const fs::path file = box.write("log.txt", c.content);
    const Result<LogTail> tail = read_log_tail(file, c.keep);
    ASSERT_TRUE(tail) << c.label << ": " << tail.error();
    EXPECT_EQ(tail.value().total_lines, c.total) << c.label;
    EXPECT_TRUE(tail.value().text == c.text) << c.label;
  }
}

TEST(LogTail, RefusesWhatIsNotUtf8TextOrNotAFile) {
  Sandbox box;
  const struct {
    const char* label;
    std::string content;
    std::string error;
  } cases[] = {
      {"bad byte on line 2", "ok\nba\xff" "d\n", "第 2 行不是有效的 UTF-8 文本"},
      {"cut sequence at the end", "ok\n\xe7\x97", "第 2 行不是有效的 UTF-8 文本"},
      {"surrogate", "\xed\xa0\x80\n", "第 1 行不是有效的 UTF-8 文本"},
      {"overlong", "\xc0\xaf\n", "第 1 行不是有效的 UTF-8 文本"},
  };
  for (const auto& c : cases) {
    const Result<LogTail> tail = read_log_tail(box.write("bad.log", c.content));
    ASSERT_FALSE(tail) << c.label;
    EXPECT_EQ(tail.error(), c.error) << c.label;
  }
  ASSERT_EQ(mkfifo((box / "pipe.log").c_str(), 0600), 0);
  const Result<LogTail> pipe = read_log_tail(box / "pipe.log");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "不是普通文件");
  EXPECT_FALSE(read_log_tail(box / "missing.log"));
}

TEST(CopyFileAtomic, ReplacesTheTargetWholeOrNotAtAll) {
  Sandbox box;
  const fs::path log = box.write("data/scan.log", "the log\n");
  fs::permissions(log, fs::perms(0444));
  const fs::path target = box.write("out/export.txt", "older");
  ASSERT_TRUE(copy_file_atomic(log, target));
  EXPECT_EQ(testing::read_text(target), "the log\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0444));

  // Onto the log itself, through a link or a second name: refused, the log stays.
  fs::create_symlink(log, box / "out/link.txt");
  fs::create_hard_link(log, box / "data/second_name.log");
  for (const fs::path& onto : {log, box / "out/link.txt", box / "data/second_name.log"}) {
    const Status copied = copy_file_atomic(log, onto);
    EXPECT_FALSE(copied) << onto;
    EXPECT_EQ(copied.error(), "目标就是源文件本身");
    EXPECT_EQ(testing::read_text(log), "the log\n");
  }

  // A full disk part way: the old target stays byte-identical, no temporary file is left.
  const fs::path other = box.write("out/other.txt", "keep me");
  set_write_fault(WriteFault{3, false});
  EXPECT_FALSE(copy_file_atomic(log, other));
  set_write_fault(std::nullopt);
  EXPECT_EQ(testing::read_text(other), "keep me");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(box / "out")) ++entries;
  EXPECT_EQ(entries, 3);  // export.txt, link.txt, other.txt
  EXPECT_FALSE(copy_file_atomic(log, box / "no_such_folder/x.txt"));
}

}  // namespace
}  // namespace quillo
