/*
 * Checks the log files byte by byte: records are appended whole, a full log is moved aside, the
 * tail is read back as checked UTF-8, and a log can be emptied. Content is written and compared
 * raw, so a change of line breaks or a stop at Ctrl-Z would show. Folders and devices must be
 * refused by kind.
 */
#include <gtest/gtest.h>

#include "platform/json_lines.h"
#include "platform/log_tail.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

TEST(AppendLogLine, AppendsWholeLinesInBinaryAndRotatesPastTheLimit) {
  Sandbox box;
  const fs::path folder = box / "logs/安全";
  const std::string line = JsonLine().text("file", "C:\\a\r\n\x1a").line();
  ASSERT_TRUE(append_log_line(folder, "alerts.log", line, 200));
  ASSERT_TRUE(append_log_line(folder, "alerts.log", line, 200));
  EXPECT_EQ(testing::read_text(folder / "alerts.log"), line + line);  // no CR added, no Ctrl-Z stop
  // A last line without its break gets one before the next record.
  box.write("logs/安全/alerts.log", line + "cut");
  ASSERT_TRUE(append_log_line(folder, "alerts.log", line, 200));
  EXPECT_EQ(testing::read_text(folder / "alerts.log"), line + "cut\n" + line);
  // Past the limit the log moves to .1, replacing an older one.
  box.write("logs/安全/alerts.log.1", "older");
  // The record is 151 bytes and fits the limit of 200 alone, but not together with what is already
  // there. So the old content moves first and the record starts a new log.
  ASSERT_TRUE(append_log_line(folder, "alerts.log", std::string(150, 'x') + "\n", 200));
  EXPECT_EQ(testing::read_text(folder / "alerts.log.1"), line + "cut\n" + line);
  EXPECT_EQ(testing::read_text(folder / "alerts.log"), std::string(150, 'x') + "\n");
}

TEST(AppendLogLine, RefusesAFolderOrADeviceWithoutBlocking) {
  Sandbox box;
  fs::create_directories(box / "logs/folder.log");
  const Status at_folder = append_log_line(box / "logs", "folder.log", "{}\n");
  EXPECT_TRUE(at_folder.is(QuilloError::not_regular_file)) << at_folder.error();
  // A device name opens the device, never a file: refused as not a disk file.
  EXPECT_TRUE(append_log_line(box / "logs", "NUL", "{}\n").is(QuilloError::not_regular_file));
  box.write("not_a_folder", "x");
  // A file stands where the folder should be, so no folder can be made there.
  EXPECT_FALSE(append_log_line(box / "not_a_folder", "a.log", "{}\n"));
}

TEST(LogTail, ReadsInBinaryAcrossReads) {
  Sandbox box;
  // CR LF kept, Ctrl-Z read past, a character split by the 1 MiB read boundary.
  std::string split(1 << 20, 'a');
  // The first of the character's three bytes takes the last place of the first 1048576 bytes; the
  // other two fall into the next read. Checking each read by itself would call both halves
  // invalid.
  split[(1 << 20) - 1] = '\xe7';
  split += "\x97\x85\n";
  const struct {
    const char* label;
    std::string content;
    std::string text;
    std::uint64_t total;
  } cases[] = {
      {"CR LF and Ctrl-Z",
       "a\r\n\x1a"
       "b\r\nc",
       "a\r\n\x1a"
       "b\r\nc",
       3},
      {"across reads", split + "end",
       split.substr(0, LOG_LINE_MAX_BYTES) +
           cut_line_marker(split.size() - 1 - LOG_LINE_MAX_BYTES) + "\nend",
       2},
  };
  // A last line without a break counts too, which gives 3 and 2 lines. The long one has 1048579 -
  // 1 = 1048578 bytes without its break; it is cut at LOG_LINE_MAX_BYTES, and the marker is given
  // the number of bytes left out.
  for (const auto& c : cases) {
    const Result<LogTail> tail = read_log_tail(box.write("log.txt", c.content));
    ASSERT_TRUE(tail) << c.label << ": " << tail.error();
    EXPECT_EQ(tail.value().total_lines, c.total) << c.label;
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print the long texts on failure.
    EXPECT_TRUE(tail.value().text == c.text) << c.label;
  }
  // The bad byte is in the second line, and the message must name that line.
  const Result<LogTail> bad = read_log_tail(box.write("bad.log", "ok\nba\xff\n"));
  EXPECT_EQ(bad.error(), "第 2 行不是有效的 UTF-8 文本");
  EXPECT_TRUE(read_log_tail(box / "missing.log").is(std::errc::no_such_file_or_directory));
  fs::create_directory(box / "folder.log");
  EXPECT_TRUE(read_log_tail(box / "folder.log").is(QuilloError::not_regular_file));
}

TEST(EmptyLogFile, EmptiesOnlyARegularFileThatIsThere) {
  Sandbox box;
  const fs::path log = box.write("scan.log", "a\r\nb\n");
  EXPECT_TRUE(empty_log_file(log));
  EXPECT_EQ(fs::file_size(log), 0u);
  // A missing log is already empty: this succeeds and must not create the file.
  EXPECT_TRUE(empty_log_file(box / "missing.log"));
  EXPECT_FALSE(fs::exists(box / "missing.log"));
  fs::create_directory(box / "folder.log");
  EXPECT_TRUE(empty_log_file(box / "folder.log").is(QuilloError::not_regular_file));
}

}  // namespace
}  // namespace quillo
