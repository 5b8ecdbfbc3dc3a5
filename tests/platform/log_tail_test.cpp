/*
 * Runs read_log_tail, empty_log_file and copy_file_atomic on real files inside a Sandbox and
 * compares what they return and leave on disk. The tail tests are mostly tables: a row's content
 * is written to a file, read back, and checked for both the text shown and the number of lines in
 * the whole file. The expected texts are built from the same limits and marker functions that the
 * header exports, so they follow a change of those limits. The later tests look at the files
 * themselves: what was emptied, replaced, refused or left behind.
 */
#include "platform/log_tail.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/atomic_file.h"
#include "support/portable.h"
#include "support/sandbox.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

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
  const std::string long_line = std::string(60000, 'x') + "\n";  // under the line cap
  // A three-byte character split by the 1 MiB read boundary, in lines of 100 bytes.
  std::string split;
  // The loop makes 1,048,575 bytes, one short of 1 MiB, so the first byte of the character is the
  // last of that MiB and its other two bytes come after it.
  for (std::size_t i = 0; i + 1 < (1 << 20); ++i) split += i % 100 == 99 ? '\n' : 'a';
  split += "病\n";
  // The search starts before the final break and so finds the one that ends the line before. That
  // break is at offset 1,048,499, which leaves 75 letters, the character and its break.
  const std::string split_last = split.substr(split.rfind('\n', split.size() - 2) + 1);
  const auto split_lines = static_cast<std::uint64_t>(std::count(split.begin(), split.end(), '\n'));
  // `total` counts the whole file while `text` holds only the last `keep` lines. A break ends a
  // line and does not open an empty one: "\n" is one line, and "a\nb" is two.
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
      {"UTF-8 across reads", split + "尾", 2, split_last + "尾", split_lines + 1},
  };
  for (const auto& c : cases) {
    const fs::path file = box.write("log.txt", c.content);
    const Result<LogTail> tail = read_log_tail(file, c.keep);
    ASSERT_TRUE(tail) << c.label << ": " << tail.error();
    EXPECT_EQ(tail.value().total_lines, c.total) << c.label;
    EXPECT_TRUE(tail.value().text == c.text) << c.label;
  }
}

TEST(LogTail, CutsLongLinesAndKeepsTheTextWithinItsCap) {
  Sandbox box;
  constexpr std::size_t LIMIT = LOG_LINE_MAX_BYTES;
  const std::string at_limit(LIMIT, 'y');
  // Lines that fill the text cap: 8 KiB each with the break, so 512 of them fit.
  std::string medium;
  for (int i = 0; i < 1200; ++i) medium += std::string(8191, 'm') + "\n";
  // 512 lines of 8192 bytes are 4,194,304 bytes, and the marker in front stands for the other 688
  // lines.
  const std::string medium_shown =
      hidden_lines_marker(1200 - 512) + medium.substr(medium.size() - 512 * 8192);
  // Lines that are cut still count towards the cap with their markers.
  const std::string cut_line = std::string(LIMIT, 'w') + cut_line_marker(100000 - LIMIT) + "\n";
  std::string long_lines, long_shown;
  for (int i = 0; i < 100; ++i) long_lines += std::string(100000, 'w') + "\n";
  // The division rounds down because only whole lines are shown; what is left of the cap stays
  // unused.
  const std::size_t long_fit = LOG_TEXT_MAX_BYTES / cut_line.size();
  long_shown = hidden_lines_marker(100 - long_fit);
  for (std::size_t i = 0; i < long_fit; ++i) long_shown += cut_line;
  // The marker counts the bytes left out, without the line break. A character is never split:
  // after LIMIT - 1 letters its three bytes do not fit, so they go together with the "z", which
  // makes 4. In the CR LF row the two letters and the CR make 3, and the line then ends in a plain
  // "\n".
  const struct {
    const char* label;
    std::string content;
    std::string text;
    std::uint64_t total;
  } cases[] = {
      {"long last line", "first\n" + std::string(100000, 'x'),
       "first\n" + std::string(LIMIT, 'x') + cut_line_marker(100000 - LIMIT), 2},
      {"long middle line across reads", "a\n" + std::string(3 << 20, 'x') + "\nlast\n",
       "a\n" + std::string(LIMIT, 'x') + cut_line_marker((3 << 20) - LIMIT) + "\nlast\n", 3},
      {"line exactly at the limit", at_limit + "\n" + at_limit, at_limit + "\n" + at_limit, 2},
      {"one byte over", at_limit + "z\n", at_limit + cut_line_marker(1) + "\n", 1},
      {"character across the cut", std::string(LIMIT - 1, 'a') + "病z\n",
       std::string(LIMIT - 1, 'a') + cut_line_marker(4) + "\n", 1},
      {"character ending at the limit", std::string(LIMIT - 3, 'a') + "病\n",
       std::string(LIMIT - 3, 'a') + "病\n", 1},
      {"CR LF line over the limit", std::string(LIMIT, 'c') + "cc\r\n",
       std::string(LIMIT, 'c') + cut_line_marker(3) + "\n", 1},
      {"medium lines over the text cap", medium, medium_shown, 1200},
      {"cut lines over the text cap", long_lines, long_shown, 100},
  };
  for (const auto& c : cases) {
    const fs::path file = box.write("log.txt", c.content);
    const Result<LogTail> tail = read_log_tail(file);
    ASSERT_TRUE(tail) << c.label << ": " << tail.error();
    EXPECT_EQ(tail.value().total_lines, c.total) << c.label;
    // A mismatch prints the two sizes, since the texts themselves can be megabytes long.
    EXPECT_TRUE(tail.value().text == c.text) << c.label << ": " << tail.value().text.size()
                                             << " bytes, " << c.text.size() << " expected";
    // The marker for hidden lines comes on top of the cap, hence the 100 bytes of slack.
    EXPECT_LE(tail.value().text.size(), LOG_TEXT_MAX_BYTES + 100) << c.label;
  }
}

TEST(LogTail, AHugeLineOfASparseFileShowsItsStart) {
  Sandbox box;
  const fs::path file = box.write("huge.log", "");
  constexpr std::uintmax_t HUGE = std::uintmax_t{200} << 20;
  // Growing the file fills it with zeros and no line break, so all 200 MiB are one line.
  fs::resize_file(file, HUGE);  // NUL bytes are ASCII
  const Result<LogTail> tail = read_log_tail(file);
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(tail.value().total_lines, 1u);
  EXPECT_TRUE(tail.value().text ==
              std::string(LOG_LINE_MAX_BYTES, '\0') + cut_line_marker(HUGE - LOG_LINE_MAX_BYTES));
}

TEST(LogTail, RefusesWhatIsNotUtf8TextOrNotAFile) {
  Sandbox box;
  // The error names the line of the bad byte, counted from 1. The first literal is split after
  // \xff because a hex escape takes in every hex digit that follows, and "d" is one.
  const struct {
    const char* label;
    std::string content;
    std::string error;
  } cases[] = {
      {"bad byte on line 2",
       "ok\nba\xff"
       "d\n",
       "第 2 行不是有效的 UTF-8 文本"},
      {"cut sequence at the end", "ok\n\xe7\x97", "第 2 行不是有效的 UTF-8 文本"},
      {"surrogate", "\xed\xa0\x80\n", "第 1 行不是有效的 UTF-8 文本"},
      {"overlong", "\xc0\xaf\n", "第 1 行不是有效的 UTF-8 文本"},
  };
  for (const auto& c : cases) {
    const Result<LogTail> tail = read_log_tail(box.write("bad.log", c.content));
    ASSERT_FALSE(tail) << c.label;
    EXPECT_EQ(tail.error(), c.error) << c.label;
  }
#ifndef _WIN32
  // Opening a FIFO to read normally waits for a writer, and there is none here, so a plain open
  // would hang the test.
  ASSERT_EQ(mkfifo((box / "pipe.log").c_str(), 0600), 0);
  const Result<LogTail> pipe = read_log_tail(box / "pipe.log");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "不是普通文件");
#endif
  EXPECT_FALSE(read_log_tail(box / "missing.log"));
  EXPECT_FALSE(read_log_tail(box.make_folder("a_folder.log")));
}

TEST(EmptyLogFile, EmptiesOnlyARegularFileThatIsThere) {
  testing::Sandbox box;
  const auto log = box.write("scan.log", "a\nb\n");
  EXPECT_TRUE(empty_log_file(log).ok());
  EXPECT_EQ(testing::read_text(log), "");
  // A missing log counts as already empty, and the call must not create it.
  EXPECT_TRUE(empty_log_file(box / "missing.log").ok());
  EXPECT_FALSE(std::filesystem::exists(box / "missing.log"));
  EXPECT_FALSE(empty_log_file(box.make_folder("a_folder.log")).ok());
  // A link is refused and its target kept; a FIFO is refused without blocking.
  if (testing::makes_symlinks(box.path())) {
    const auto target = box.write("elsewhere.txt", "keep");
    std::filesystem::create_symlink(target, box / "linked.log");
    EXPECT_FALSE(empty_log_file(box / "linked.log").ok());
    EXPECT_EQ(testing::read_text(target), "keep");
  }
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((box / "fifo.log").c_str(), 0644), 0);
  EXPECT_FALSE(empty_log_file(box / "fifo.log").ok());
#endif
}

TEST(CopyFileAtomic, ReplacesTheTargetWholeOrNotAtAll) {
  Sandbox box;
  const fs::path log = box.write("data/scan.log", "the log\n");
  // A mode unlike that of a freshly written file, so that the check below can tell a copied mode
  // from a default one.
  fs::permissions(log, fs::perms(0444));
  const fs::path target = box.write("out/export.txt", "older");
  ASSERT_TRUE(copy_file_atomic(log, target));
  EXPECT_EQ(testing::read_text(target), "the log\n");
#ifndef _WIN32
  // The mode goes with the bytes (saves on Windows carry no attributes).
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0444));
#endif

  // Onto the log itself, through a link or a second name: refused, the log stays.
  std::vector<fs::path> same = {log, box / "data/second_name.log"};
  // A hard link is the same file under another path, so comparing paths would not find it out.
  fs::create_hard_link(log, same.back());
  const bool links = testing::makes_symlinks(box.path());
  if (links) {
    fs::create_symlink(log, box / "out/link.txt");
    same.push_back(box / "out/link.txt");
  }
  for (const fs::path& onto : same) {
    const Status copied = copy_file_atomic(log, onto);
    EXPECT_FALSE(copied) << onto;
    EXPECT_EQ(copied.error(), "目标就是源文件本身");
    EXPECT_EQ(testing::read_text(log), "the log\n");
  }

  // A full disk part way: the old target stays byte-identical, no temporary file is left.
  const fs::path other = box.write("out/other.txt", "keep me");
  set_write_fault(WriteFault{3, false});
  EXPECT_FALSE(copy_file_atomic(log, other));
  // Cleared before the last check, which has to fail for its missing folder and not for the fault.
  set_write_fault(std::nullopt);
  EXPECT_EQ(testing::read_text(other), "keep me");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(box / "out")) ++entries;
  // A temporary file left in the folder would raise this count.
  EXPECT_EQ(entries, links ? 3 : 2);  // export.txt, link.txt, other.txt
  EXPECT_FALSE(copy_file_atomic(log, box / "no_such_folder/x.txt"));
}

}  // namespace
}  // namespace quillo
