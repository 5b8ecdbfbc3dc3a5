/*
 * Checks ProgramLogs without the application: the exact lines it writes for scans, cleanups,
 * system messages and console failures, and the words readable_log_text() makes of them. The
 * fixture gives each test a sandbox and logs on a clock that stands still, so whole files can be
 * compared as strings. Nothing reaches a file before configure(); system lines logged earlier wait
 * for it. Console lines come in through one global observer, which has to be taken off before the
 * logs it points to are gone. Tests with several cases make a new sandbox and new logs for each,
 * since log files grow by appending.
 */
#include "logs_help/program_logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "logs_help/log_reading.h"
#include "platform/console.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "settings/security_settings.h"
#include "support/portable.h"
#include "support/sandbox.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const TimePoint MOMENT{std::chrono::seconds(1'700'000'000)};
// The expected time is formatted in local time by the same function for every test, so the
// comparisons hold in any time zone.
const std::string AT = format_local_time(MOMENT, DISPLAY_TIME_FORMAT);

struct LogsTest : ::testing::Test {
  // The order of these members matters: data is made from box and logs from data, and on the way
  // out logs is destroyed while its folder still exists.
  Sandbox box;
  fs::path data = box / "data";
  ProgramLogs logs{data, [] { return MOMENT; }};

  std::string log(const char* name) const { return testing::read_text(data / name); }
  // The message goes in as it is, so it must not contain anything JSON would escape, such as
  // quotes or line breaks.
  std::string system(const char* level, const std::string& message) const {
    return "{\"time\": \"" + AT + "\", \"level\": \"" + level + "\", \"message\": \"" + message +
           "\"}\n";
  }
  // Console lines reach the logs as the program wires them, until the test ends.
  void observe_console() {
    // The observer keeps a pointer to this fixture, so it may not outlive it.
    set_console_observer([this](std::string_view line) { logs.note_console_line(line); });
  }
  // A destructor's body runs before the members are destroyed, so the observer is off by the time
  // logs goes.
  ~LogsTest() override { set_console_observer({}); }
};

#ifndef _WIN32
// Runs the work on a thread, so that an open() that blocks fails the test instead of hanging
// it: a writer blocked on a FIFO is set free by opening it for reading.
bool finishes_at_once(const std::function<void()>& work, const fs::path& fifo) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The thread works on this function's locals by reference, so both paths below join it before
  // returning.
  std::thread writer([&] {
    work();
    done.set_value();
  });
  // Ten seconds is far more than a refusal takes. Running out of them does not stop the thread,
  // which is why it has to be set free next.
  const bool at_once = finished.wait_for(10s) == std::future_status::ready;
  if (!at_once) {
    // With O_NONBLOCK the reading end opens at once even if nobody writes, so this call cannot
    // hang in its turn.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    // The reading end stays open until the writer has finished, because writing to a pipe without
    // a reader raises SIGPIPE.
    if (reader >= 0) ::close(reader);
  } else {
    writer.join();
  }
  return at_once;
}

TEST_F(LogsTest, AScanGivesOneLineWhetherItFinishedOrWasStopped) {
  logs.configure(true, LogLevel::info);
  // The empty folder name is left out of the line. The 1.23456 seconds are rounded to 1.235 in the
  // log and to 1.2 on the page.
  ScanSummary finished{"快速扫描", {"/var/tmp", "", "/home/u/Downloads"}, {}, false};
  finished.stats.files_scanned = 120;
  finished.stats.threats_found = 2;
  finished.stats.scan_time = 1.23456;
  // The folder holds a byte that is not UTF-8, quotes and a line break. In the log the byte
  // becomes U+FFFD (EF BF BD) and the rest is escaped, so the record stays on one line; the
  // readable text shows the real line break again, hence the two breaks at its end.
  ScanSummary stopped{"自定义扫描", {"/d/\xff\"x\"\n"}, {}, true};
  stopped.stats.files_scanned = 7;
  logs.log_scan(finished);
  logs.log_scan(stopped);
  EXPECT_EQ(log(SCAN_LOG_NAME),
            "{\"time\": \"" + AT +
                "\", \"kind\": \"快速扫描\", \"folders\": [\"/var/tmp\", \"/home/u/Downloads\"], "
                "\"files_scanned\": 120, \"threats\": 2, \"seconds\": 1.235, \"stopped\": false}\n"
                "{\"time\": \"" +
                AT +
                "\", \"kind\": \"自定义扫描\", \"folders\": [\"/d/\xEF\xBF\xBD\\\"x\\\"\\n\"], "
                "\"files_scanned\": 7, \"threats\": 0, \"seconds\": 0.0, \"stopped\": true}\n");
  // The logs page shows each line in words.
  EXPECT_EQ(readable_log_text(SCAN_LOG_NAME, log(SCAN_LOG_NAME)),
            AT +
                "  [信息] 快速扫描: 扫描120个文件，发现2个威胁，用时1.2秒  位置: /var/tmp、"
                "/home/u/Downloads\n" +
                AT +
                "  [信息] 自定义扫描: 扫描7个文件，发现0个威胁，用时0.0秒（已停止）  位置: "
                "/d/\xEF\xBF\xBD\"x\"\n\n");
}

TEST_F(LogsTest, ACleanupRunATrashEmptyingAndAFailedRunEachGiveOneLine) {
  logs.configure(true, LogLevel::error);  // the level steers system.log alone
  // The page derives the level from the record: one failure makes a warning, none makes an
  // information line, and an error text makes an error and replaces the counts. Sizes are divided
  // by 1024, so 40960 bytes show as 40KB.
  logs.log_cleanup({"temp_files", 12, 40960, 1, {}});
  logs.log_cleanup({"recycle_bin", 3, 2048, 0, {}});
  // The error member is written for this record, which has an error text; the lines of the other
  // two go without it.
  logs.log_cleanup({"cache_files", 0, 0, 0, "清理失败: 权限不够"});
  const std::string head = "{\"time\": \"" + AT + "\", \"category\": ";
  EXPECT_EQ(log(CLEANUP_LOG_NAME),
            head + "\"temp_files\", \"files\": 12, \"bytes\": 40960, \"failures\": 1}\n" + head +
                "\"recycle_bin\", \"files\": 3, \"bytes\": 2048, \"failures\": 0}\n" + head +
                "\"cache_files\", \"files\": 0, \"bytes\": 0, \"failures\": 0, "
                "\"error\": \"清理失败: 权限不够\"}\n");
  EXPECT_EQ(readable_log_text(CLEANUP_LOG_NAME, log(CLEANUP_LOG_NAME)),
            AT + "  [警告] 临时文件: 删除12个文件，释放40KB，1个未能删除\n" + AT +
                "  [信息] 回收站: 删除3个文件，释放2KB\n" + AT +
                "  [错误] 缓存文件: 清理失败: 权限不够\n");
}

// A run names what it removed, each path escaped as in the other logs and kept recoverable
// when it is not UTF-8, up to the cap; the rest are counted.
TEST_F(LogsTest, ACleanupLineNamesTheRemovedFilesUpToTheCap) {
  logs.configure(true, LogLevel::info);
  CleanupLogRecord record;
  record.category = "temp_files";
  record.in_use = 2;
#ifdef _WIN32
  // Windows names are UTF-16: every one has a UTF-8 spelling.
  record.removed.push_back({utf8_path("/t/a\"b\n\x01.tmp"), 7});
#else
  // The name mixes what JSON must escape (a quote, a line break, a control character) with two
  // bytes that are not UTF-8, so its text form alone could not lead back to the file.
  record.removed.push_back({fs::path(std::string("/t/a\"b\n\x01") + "\xff\xfe.tmp"), 7});
#endif
  // Together with the entry above this makes five more than the cap.
  for (std::size_t i = 1; i < CLEANUP_LOG_NAMES_MAX + 5; ++i) {
    record.removed.push_back({fs::path("/t/f" + std::to_string(i)), 1});
  }
  // The line names as many as the cap allows. The 5 entries beyond it and the 20 that were never
  // kept make the 25 expected in removed_not_named.
  record.files = static_cast<std::int64_t>(record.removed.size()) + 20;  // more than it kept
  // One file of 7 bytes and the others of 1 byte each: with 10005 entries that is 10011 bytes,
  // which the page cuts down to 9KB.
  record.bytes = 7 + static_cast<std::int64_t>(record.removed.size()) - 1;
  logs.log_cleanup(record);
  const std::string text = log(CLEANUP_LOG_NAME);
  // A line break in a path that was not escaped would split the record and give a second newline.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text.substr(0, 300);
  const Result<Json> parsed = parse_json(text.substr(0, text.size() - 1));
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& line = parsed.value();
  EXPECT_EQ(line["in_use"], 2);
  ASSERT_EQ(line["removed"].size(), CLEANUP_LOG_NAMES_MAX);
  EXPECT_EQ(line["removed_not_named"], 25);
  const Json& first = line["removed"][0];
#ifdef _WIN32
  EXPECT_EQ(first["path"], "/t/a\"b\n\x01.tmp");
  EXPECT_FALSE(first.contains("path_bytes"));
#else
  EXPECT_EQ(first["path"], "/t/a\"b\n\x01\xEF\xBF\xBD\xEF\xBF\xBD.tmp");
  // The original bytes in lower-case hex: 2f 74 2f is "/t/", 0a is the line break, and ff fe are
  // the two bytes that became U+FFFD in path.
  EXPECT_EQ(first["path_bytes"], "2f742f6122620a01fffe2e746d70");
#endif
  EXPECT_EQ(first["bytes"], 7);
  // The entry is compared as a whole, so this also shows that a path in plain UTF-8 gets no
  // path_bytes.
  EXPECT_EQ(line["removed"][1], Json::parse(R"({"path": "/t/f1", "bytes": 1})"));
  // The odd name has index 0 and f1 has index 1, so the last named entry has the number of its
  // index.
  EXPECT_EQ(line["removed"][CLEANUP_LOG_NAMES_MAX - 1]["path"],
            "/t/f" + std::to_string(CLEANUP_LOG_NAMES_MAX - 1));
  EXPECT_EQ(readable_log_text(CLEANUP_LOG_NAME, text),
            AT + "  [信息] 临时文件: 删除10025个文件，释放9KB，2个正在使用已跳过\n");
}

// What is no line of the program's own shows as it is; a CR before a break is dropped.
TEST(ReadableLogs, SystemLinesInWordsAndOtherTextAsItIs) {
  const std::string at = "2026-12-17 10:00:00";
  const std::string line = "{\"time\": \"" + at + "\", \"level\": \"warning\", \"message\": \"m\"}";
  // The array is valid JSON but not an object, so it stays as it is, and so does the empty line.
  // An object without time and message still counts as a record: the missing parts are empty and
  // the number 3 stands where the level's word would be. No break is added at the end, since the
  // text had none.
  EXPECT_EQ(readable_log_text(SYSTEM_LOG_NAME, line + "\r\nnot json\n[1, 2]\n\n{\"level\": 3}"),
            at + "  [警告] m\nnot json\n[1, 2]\n\n  [3] ");
  // The same line under a name that is not one of the three logs comes back unchanged.
  EXPECT_EQ(readable_log_line("protection.log", line), line);
}

TEST_F(LogsTest, SystemLinesBelowTheLevelAreLeftOut) {
  const struct {
    LogLevel level;
    std::string written;  // the first letters of the levels that reach the log
  } cases[] = {{LogLevel::debug, "diwe"},
               {LogLevel::info, "iwe"},
               {LogLevel::warning, "we"},
               {LogLevel::error, "e"}};
  for (const auto& c : cases) {
    // A new sandbox for each level, as the lines of the case before would otherwise still be in
    // the file.
    Sandbox fresh;
    ProgramLogs each(fresh / "data", [] { return MOMENT; });
    each.configure(true, c.level);
    std::string expected;
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
      each.log_system(level, "m");
      // The four level names begin with different letters, so the first letter is enough to look a
      // level up in the table: "we" lets warning and error through.
      if (c.written.find(log_level_text(level)[0]) != std::string::npos) {
        expected += system(log_level_text(level), "m");
      }
    }
    EXPECT_EQ(testing::read_text(fresh / "data" / SYSTEM_LOG_NAME), expected)
        << log_level_text(c.level);
  }
}

TEST_F(LogsTest, LinesBeforeTheFirstConfigurationWaitForItAndObeyIt) {
  logs.log_system(LogLevel::info, "程序启动");
  // A waiting line keeps its level, so this one is dropped when the configuration turns out to be
  // info.
  logs.log_system(LogLevel::debug, "细节");
  logs.note_console_line("❌ 早期失败");
  // Waiting lines are kept in memory; not even the folder is made for them.
  EXPECT_FALSE(fs::exists(data));
  logs.configure(true, LogLevel::info);
  logs.log_system(LogLevel::info, "之后");
  // The lines that waited come first and in the order they were logged, ahead of those logged
  // after the configuration.
  EXPECT_EQ(log(SYSTEM_LOG_NAME),
            system("info", "程序启动") + system("error", "❌ 早期失败") + system("info", "之后"));
}

TEST_F(LogsTest, LoggingOffWritesNothingToTheThreeLogs) {
  // Switching logging off discards the waiting lines for good: they do not appear when it is
  // switched on again below.
  logs.log_system(LogLevel::error, "held back, then dropped");
  logs.configure(false, LogLevel::debug);
  observe_console();
  {
    CaptureFd quiet;
    console_line("❌ 失败");
  }
  logs.log_scan(ScanSummary{"快速扫描", {"/var/tmp"}, {}, false});
  logs.log_cleanup({"temp_files", 1, 1, 0, {}});
  logs.log_system(LogLevel::error, "e");
  // Neither the console failure nor the scan, the cleanup or the system error made the folder.
  EXPECT_FALSE(fs::exists(data));
  logs.configure(true, LogLevel::debug);
  logs.log_system(LogLevel::debug, "on again");
  EXPECT_EQ(log(SYSTEM_LOG_NAME), system("debug", "on again"));
}

TEST_F(LogsTest, FailureLinesOfAnyThreadReachSystemLogAsErrors) {
  logs.configure(true, LogLevel::info);
  observe_console();
  CaptureFd out;
  // Of these three lines the one with the cross is a failure and gets into the log; the warning
  // and the success do not.
  std::thread worker([] {
    console_line("❌ 实时监控出错: 没有那个文件");
    console_line("⚠️ 实时防护警报: /d/a.exe - r");
    console_line("✅ 完成");
  });
  worker.join();
  console_line("❌ 隔离失败: x");
  // The capture ends before the checks, so that a failed one can print its message.
  out.finish();
  EXPECT_EQ(log(SYSTEM_LOG_NAME),
            system("error", "❌ 实时监控出错: 没有那个文件") + system("error", "❌ 隔离失败: x"));
}

TEST_F(LogsTest, ALogThatIsAFifoOrALinkIsRefusedAtOnceAndSaidOnce) {
  const struct {
    const char* name;
    bool fifo;
    std::function<void(ProgramLogs&)> write;
  } cases[] = {
      {SCAN_LOG_NAME, true,
       [](ProgramLogs& l) {
         l.log_scan({"快速扫描", {}, {}, false});
       }},
      {CLEANUP_LOG_NAME, false,
       [](ProgramLogs& l) {
         l.log_cleanup({"temp_files", 0, 0, 0, {}});
       }},
      // A failing system.log must not log its own failure line into itself for ever.
      {SYSTEM_LOG_NAME, true, [](ProgramLogs&) { console_line("❌ 失败"); }},
      {SYSTEM_LOG_NAME, false, [](ProgramLogs& l) { l.log_system(LogLevel::error, "e"); }},
  };
  for (const auto& c : cases) {
    Sandbox fresh;
    const fs::path folder = fresh / "data";
    fs::create_directories(folder);
    ProgramLogs each(folder, [] { return MOMENT; });
    each.configure(true, LogLevel::info);
    // The observer refers to this round's logs, which end with the loop body, so it is taken off
    // again before then.
    set_console_observer([&each](std::string_view line) { each.note_console_line(line); });
    const fs::path log = folder / c.name;
    const fs::path target = fresh / "outside.log";
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    } else {
      fresh.write("outside.log", "precious");
      // The link points to an existing file with content, so a write or a cut that followed it
      // would show in the target.
      fs::create_symlink(target, log);
    }
    CaptureFd out;
    EXPECT_TRUE(finishes_at_once(
        [&] {
          // Each case writes twice, because the second failure on the same log must stay silent.
          c.write(each);
          c.write(each);
        },
        log))
        << c.name;
    const std::string said = out.finish();
    set_console_observer({});
    // A link is reported with a note after the general text, so a FIFO's message is the beginning
    // of a link's.
    const std::string failure = std::string("❌ 写入日志失败: ") + c.name + ": 不是普通文件" +
                                (c.fifo ? "" : "（符号链接）");
    // The first search has to find the message and a second one starting just behind it has to
    // find nothing: said exactly once.
    const std::size_t first = said.find(failure);
    EXPECT_NE(first, std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(said.find(failure, first + 1), std::string::npos) << c.name << ": " << said;
    // symlink_status looks at the entry itself, so a FIFO replaced by a plain file would be
    // noticed.
    EXPECT_TRUE(c.fifo ? fs::is_fifo(fs::symlink_status(log)) : fs::is_symlink(log)) << c.name;
    if (!c.fifo) {
      EXPECT_EQ(testing::read_text(target), "precious") << c.name;
    }
    // For the scan and cleanup logs the failure is a console line like others, so the observer
    // carries it into system.log as one error. When system.log itself is the failing file there is
    // nowhere to put it.
    if (std::string(c.name) != SYSTEM_LOG_NAME) {
      EXPECT_EQ(testing::read_text(folder / SYSTEM_LOG_NAME), system("error", failure)) << c.name;
    }
  }
}

#else
TEST_F(LogsTest, ALogThatIsAFifoOrALinkIsRefusedAtOnceAndSaidOnce) {
  QUILLO_LINUX_ONLY("FIFOs, and symbolic links that this file system cannot make");
}
#endif

TEST_F(LogsTest, ALogPastItsLimitMovesAside) {
  const ScanSummary scan{"快速扫描", {"/var/tmp"}, {}, false};
  const std::string line = logs.scan_line(scan);
  // The limit is exactly two lines. The first two fill it without passing it; the third would, so
  // the file becomes scan.log.1 and the third starts a new scan.log.
  ProgramLogs small(
      data, [] { return MOMENT; }, 2 * line.size());
  small.configure(true, LogLevel::info);
  for (int i = 0; i < 3; ++i) small.log_scan(scan);
  EXPECT_EQ(log(SCAN_LOG_NAME), line);
  EXPECT_EQ(log("scan.log.1"), line + line);
}

TEST_F(LogsTest, SettingsGiveTheSwitchAndTheLevelAndAnUnknownLevelGivesInfoOnce) {
  // A level that is a string but not a known name and a level that is no string get different
  // messages, and both fall back to info. Switching logging off does not touch the level, which is
  // still read as warning.
  const struct {
    const char* label;
    std::string advanced;  // the advanced category of settings.json
    bool enabled;
    LogLevel level;
    std::string console;  // what the two configurations say
  } cases[] = {
      {"defaults", "{}", true, LogLevel::info, ""},
      {"off at warning", R"({"enable_logging": false, "log_level": "warning"})", false,
       LogLevel::warning, ""},
      {"unknown level", R"({"log_level": "verbose"})", true, LogLevel::info,
       "⚠️ 设置 advanced/log_level 的值 \"verbose\" "
       "不是可选的级别，使用默认值 "
       "\"info\"\n"},
      {"level of another kind", R"({"log_level": 3, "enable_logging": "yes"})", true,
       LogLevel::info,
       "⚠️ 设置 advanced/enable_logging 的值 \"yes\" 类型不符，使用默认值 true\n"
       "⚠️ 设置 advanced/log_level 的值 3 类型不符，使用默认值 \"info\"\n"},
      // Debugging writes what each worker did, whatever the level says.
      {"debugging", R"({"enable_debug": true, "log_level": "error"})", true, LogLevel::debug, ""},
  };
  for (const auto& c : cases) {
    Sandbox fresh;
    fresh.write("data/settings.json", "{\"advanced\": " + c.advanced + "}");
    // Reading the settings may print something of its own. The optional lets this capture end
    // before the next one begins, so that out holds just what configure() says.
    std::optional<CaptureFd> quiet(std::in_place);
    SecuritySettings store(fresh / "data");
    quiet.reset();
    // No clock is given, as no log line is compared here.
    ProgramLogs each(fresh / "data");
    CaptureFd out;
    each.configure(store);
    each.configure(store);  // as after a save: a known fault is not said again
    // Both configurations print into the same capture, so a fault said twice would appear twice in
    // this text.
    EXPECT_EQ(out.finish(), c.console) << c.label;
    EXPECT_EQ(each.enabled(), c.enabled) << c.label;
    EXPECT_EQ(each.level(), c.level) << c.label;
  }
}

}  // namespace
}  // namespace quillo
