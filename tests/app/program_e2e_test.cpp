// The real program, started offscreen with a sandboxed home: its console lines, its data
// folder, the failed start without a display, and ending on SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/json_file.h"
#include "support/program_process.h"
#include "support/sandbox.h"

namespace {

using quillo::testing::read_text;
using quillo::testing::Sandbox;
using Clock = std::chrono::steady_clock;

const char* const DEFAULT_DB =
    "{\n  \"md5\": [],\n  \"sha256\": [],\n  \"patterns\": [\n    \"malware\",\n"
    "    \"trojan\",\n    \"virus\",\n    \"worm\",\n    \"spyware\",\n    \"ransomware\",\n"
    "    \"keylogger\",\n    \"backdoor\"\n  ]\n}";

const std::string RULE(60, '=');
const std::vector<std::string> BANNER = {RULE, "🛡️ Quillo安全卫士 - 完整功能版", RULE,
                                         "功能：完整安全系统 + 完整设置 + 实时防护", RULE};
const std::string START_LINE = "🛡️ 启动Quillo安全卫士 - 完整功能版...";
const std::string DONE_LINE = "✅ Quillo安全卫士启动完成";

// One run of the program with pipes on its standard streams.
class Program : public quillo::testing::ProgramProcess {
 public:
  // `as_nobody`: the program runs as the unprivileged user nobody (the test must be root).
  // `unread`: its standard output is a pipe of one page that is never read, as a suspended
  // terminal or a stuck log collector leaves it.
  Program(const std::filesystem::path& home, bool with_display, bool as_nobody = false,
          bool unread = false)
      : ProgramProcess({QUILLO_BINARY, home, with_display, as_nobody, unread, {}}) {}
  void send_stdin(const std::string& text) {
    if (!ProgramProcess::send_stdin(text)) ADD_FAILURE() << "stdin closed";
  }
};

bool starts_with(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

// The lines this program prints at a start, in order, without the toolkit's own chatter
// and without the protection worker's lines, which come whenever its walk finds something.
std::vector<std::string> own_lines(const Program& p) {
  std::vector<std::string> own;
  for (const auto& line : p.lines()) {
    if (starts_with(line, "⚠️ 实时防护警报: ") || starts_with(line, "❌ 实时监控出错: ") ||
        starts_with(line, "❌ 触发警报失败: ")) {
      continue;
    }
    if (line.rfind("=", 0) == 0 || line.find("Quillo") != std::string::npos ||
        line.rfind("❌", 0) == 0 || line.rfind("✅", 0) == 0 || line.rfind("⚠️", 0) == 0 ||
        line.rfind("💾", 0) == 0 || line.rfind("功能", 0) == 0) {
      own.push_back(line);
    }
  }
  return own;
}

TEST(Program, FirstStartPrintsItsLinesAndWritesTheDatabaseThenSigtermEndsIt) {
  Sandbox home;
  Program p(home.path(), true);
  ASSERT_TRUE(p.wait_for_output(DONE_LINE + "\n")) << p.out() << p.err();
  std::vector<std::string> expected = BANNER;
  expected.push_back(START_LINE);
  expected.push_back("💾 设置已保存");
  expected.push_back("✅ 设置已加载: " + (home / ".quillosecurity/settings.json").string());
  expected.push_back("✅ 已添加到开机自启动: QuilloSecurityGuard");
  expected.push_back(DONE_LINE);
  EXPECT_EQ(own_lines(p), expected);
  EXPECT_TRUE(std::filesystem::exists(home / ".quillosecurity/settings.json"));
  const auto entry = home / ".config/autostart/QuilloSecurityGuard.desktop";
  EXPECT_NE(read_text(entry).find("\nExec=" + std::string(QUILLO_BINARY)), std::string::npos)
      << read_text(entry);
  const auto db = home / ".quillosecurity/virus_db.json";
  EXPECT_EQ(read_text(db), DEFAULT_DB);
  EXPECT_TRUE(std::filesystem::is_directory(home / ".quillosecurity/quarantine"));

  const auto sent = Clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.err();
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));
  EXPECT_EQ(p.err().find("ERROR: AddressSanitizer"), std::string::npos) << p.err();
  EXPECT_EQ(p.err().find("runtime error"), std::string::npos) << p.err();

  // A second start leaves the database as it is, and SIGINT ends it too.
  struct stat before, after;
  ASSERT_EQ(stat(db.c_str(), &before), 0);
  Program again(home.path(), true);
  ASSERT_TRUE(again.wait_for_output(DONE_LINE + "\n")) << again.out() << again.err();
  const auto later = own_lines(again);
  ASSERT_EQ(later.size(), 8u);
  EXPECT_EQ(later[6].rfind("✅ 设置已加载: ", 0), 0u);  // no save line at a later start
  ASSERT_EQ(stat(db.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  again.signal(SIGINT);
  EXPECT_EQ(again.wait_exit(), 0) << again.err();
}

TEST(Program, DatabaseHoldingAnArrayIsCopiedAsideAndReplaced) {
  Sandbox home;
  home.write(".quillosecurity/virus_db.json", "[\"mine\"]");
  Program p(home.path(), true);
  ASSERT_TRUE(p.wait_for_output(DONE_LINE + "\n")) << p.out() << p.err();
  const auto lines = own_lines(p);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[5], START_LINE);
  EXPECT_EQ(lines[8].rfind("❌ 加载病毒库失败: ", 0), 0u) << lines[8];
  EXPECT_EQ(lines[10], DONE_LINE);
  EXPECT_EQ(read_text(home / ".quillosecurity/virus_db.json"), DEFAULT_DB);
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(home / ".quillosecurity")) {
    if (e.path().filename().string().rfind("virus_db.json.corrupt-", 0) == 0) {
      EXPECT_EQ(read_text(e.path()), "[\"mine\"]");
      EXPECT_NE(lines[8].find(e.path().string()), std::string::npos);
      ++copies;
    }
  }
  EXPECT_EQ(copies, 1);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
}

// The files are alerted as they are written, within seconds, while the first walk of "/"
// goes on beside: how long that walk takes does not matter.
TEST(Program, ThreatPutInDownloadsIsAlertedOnTheConsoleAndAsOneJsonLineEach) {
  Sandbox home;
  Program p(home.path(), true);
  ASSERT_TRUE(p.wait_for_output(DONE_LINE + "\n")) << p.out() << p.err();
  const std::string downloads = (home / "Downloads").string();
  const std::string names[] = {"worm.exe", "say \"hi\"\n{\"type\": \"x\"} \\ worm.exe"};
  for (const std::string& name : names) home.write("Downloads/" + name);
  for (const std::string& name : names) {
    ASSERT_TRUE(p.wait_for_output(
        "⚠️ 实时防护警报: " + downloads + "/" + name + " - 匹配病毒模式: worm\n",
        std::chrono::seconds(30)))
        << p.out().substr(0, 4000) << "\nstandard error:\n"
        << p.err().substr(p.err().size() > 8000 ? p.err().size() - 8000 : 0);
  }

  // Every line of the log is one JSON object, whatever the walk of "/" found besides ours.
  const auto log_path = home / ".quillosecurity/protection.log";
  std::map<std::string, quillo::Json> ours;
  for (int attempt = 0; attempt < 100 && ours.size() < 2; ++attempt) {
    ours.clear();
    const std::string log = read_text(log_path);
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      auto parsed = quillo::parse_json(log.substr(start, end - start));
      ASSERT_TRUE(parsed) << log.substr(start, end - start);
      const quillo::Json& record = parsed.value();
      ASSERT_TRUE(record.is_object());
      const std::string file = record.value("file", "");
      if (starts_with(file, downloads + "/")) ours[file.substr(downloads.size() + 1)] = record;
    }
    if (ours.size() < 2) usleep(100000);
  }
  ASSERT_EQ(ours.size(), 2u);
  for (const std::string& name : names) {
    const quillo::Json& record = ours.at(name);
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "file", "reason", "time"}));
    EXPECT_EQ(record["type"], "alert");
    EXPECT_EQ(record["file"], downloads + "/" + name);
    EXPECT_EQ(record["reason"], "匹配病毒模式: worm");
    EXPECT_EQ(record["time"].get<std::string>().size(), 19u);
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(10)), 0) << p.err();
}

TEST(Program, WithoutADisplayTheFailedStartWaitsForEnter) {
  Sandbox home;
  Program p(home.path(), false);
  ASSERT_TRUE(p.wait_for_output("按回车键退出...")) << p.out() << p.err();
  std::vector<std::string> expected = BANNER;
  expected.push_back(START_LINE);
  const auto lines = p.lines();
  ASSERT_EQ(lines.size(), 9u) << p.out();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), expected);
  EXPECT_EQ(lines[6], "💾 设置已保存");  // the engines' lines come before the failure
  EXPECT_EQ(lines[8].rfind("❌ 启动失败: ", 0), 0u) << lines[8];
  EXPECT_EQ(p.out().substr(p.out().size() - std::string("按回车键退出...").size()),
            "按回车键退出...");
  // It waits for the line before it ends.
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(1)), -1);
  p.send_stdin("\n");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_NE(p.err().find("Traceback"), std::string::npos) << p.err();
  EXPECT_NE(p.err().find("TracedError"), std::string::npos) << p.err();
  // The engines ran before the GUI failed.
  EXPECT_EQ(read_text(home / ".quillosecurity/virus_db.json"), DEFAULT_DB);
}

TEST(Program, VaultFolderThatCannotBeMadeEndsTheStart) {
  Sandbox home;
  home.write(".quillosecurity/quarantine", "a file where the vault folder should be");
  Program p(home.path(), true);
  ASSERT_TRUE(p.wait_for_output("按回车键退出...")) << p.out() << p.err();
  const auto lines = own_lines(p);
  ASSERT_EQ(lines.size(), 9u) << p.out();
  EXPECT_EQ(lines[8].rfind("❌ 启动失败: ", 0), 0u) << lines[8];
  p.send_stdin("\n");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(read_text(home / ".quillosecurity/quarantine"),
            "a file where the vault folder should be");
}

// Every save of the start fails with "Permission denied"; the program says so on the console
// and goes on running until it is told to end.
TEST(Program, UnwritableDataFolderIsReportedAndTheProgramKeepsRunning) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the program as the user nobody";
  Sandbox box;
  ASSERT_EQ(chmod(box.path().c_str(), 0755), 0);
  const std::filesystem::path home = box.make_folder("home");
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  const std::filesystem::path data =
      box.make_folder("home/.quillosecurity/quarantine").parent_path();
  ASSERT_EQ(chmod(data.c_str(), 0555), 0);
  ASSERT_EQ(chmod((data / "quarantine").c_str(), 0555), 0);

  Program p(home, true, /*as_nobody=*/true);
  ASSERT_TRUE(p.wait_for_output(DONE_LINE + "\n")) << p.out() << p.err();
  std::vector<std::string> expected = BANNER;
  expected.insert(
      expected.end(),
      {START_LINE, "❌ 保存设置失败: Permission denied",
       "✅ 设置已加载: " + (data / "settings.json").string(),
       "❌ 写入日志失败: system.log: Permission denied", "❌ 保存病毒库失败: Permission denied",
       "✅ 已添加到开机自启动: QuilloSecurityGuard", "❌ 保存定时扫描状态失败: Permission denied",
       "❌ 保存自动清理状态失败: Permission denied", DONE_LINE});
  EXPECT_EQ(own_lines(p), expected);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(p.running()) << p.out() << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.err();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(data)) {
    left.push_back(e.path().lexically_relative(data).string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"quarantine"});
}

// A reader of the console that stops reading holds neither the protection worker nor the
// exit: the alerts of the first walk fill the pipe many times over, and SIGTERM still ends
// the program at once.
TEST(Program, ConsoleThatNobodyReadsHoldsNeitherTheWorkerNorTheExit) {
  Sandbox home;
  constexpr int THREATS = 300;
  const std::string padding(80, 'p');
  for (int i = 0; i < THREATS; ++i) {
    home.write("Downloads/worm_" + std::to_string(i) + "_" + padding + ".exe");
  }
  Program p(home.path(), true, false, /*unread=*/true);
  const auto alerted = [&] {
    const std::string log = read_text(home / ".quillosecurity/protection.log");
    int lines = 0;
    for (std::size_t at = 0; (at = log.find("/Downloads/worm_", at)) != std::string::npos; ++at) {
      ++lines;
    }
    return lines;
  };
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (alerted() < THREATS && Clock::now() < until && p.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(alerted(), THREATS) << "the worker waited for the console's reader";
  const auto sent = Clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(10)), 0) << p.err();
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));
}

// The data files of a home, by name and content.
std::map<std::string, std::string> data_files(const std::filesystem::path& home) {
  std::map<std::string, std::string> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(home / ".quillosecurity")) {
    if (entry.is_regular_file() && entry.path().filename() != "protection.log") {
      files[entry.path().lexically_relative(home).string()] = read_text(entry.path());
    }
  }
  return files;
}

TEST(Program, SecondStartOnOneHomeShowsTheRunningConsoleAndEnds) {
  Sandbox home;
  Program first(home.path(), true);
  ASSERT_TRUE(first.wait_for_output(DONE_LINE + "\n")) << first.out() << first.err();
  const auto before = data_files(home.path());
  for (int start = 0; start < 2; ++start) {
    Program second(home.path(), true);
    EXPECT_EQ(second.wait_exit(), 0) << second.err();
    EXPECT_EQ(second.lines(),
              std::vector<std::string>{"✅ Quillo安全卫士已在运行，已显示其主控制台"});
  }
  EXPECT_TRUE(first.running());
  EXPECT_EQ(data_files(home.path()), before);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0) << first.err();

  // A start after the first was killed finds its lock gone with it, and runs.
  Program again(home.path(), true);
  ASSERT_TRUE(again.wait_for_output(DONE_LINE + "\n")) << again.out() << again.err();
  again.signal(SIGKILL);
  EXPECT_EQ(again.wait_exit(), -1);
  Program after_crash(home.path(), true);
  EXPECT_TRUE(after_crash.wait_for_output(DONE_LINE + "\n")) << after_crash.out();
}

// A lock file that is no lock (a link, a FIFO, a folder) must not let two programs run: the
// first start asks the socket, finds nobody, puts the entry aside and locks.
TEST(Program, AnOddEntryAtTheLocksNameStillLetsOnlyOneProgramRun) {
  enum class Odd { link, fifo, folder };
  for (const Odd odd : {Odd::link, Odd::fifo, Odd::folder}) {
    SCOPED_TRACE(static_cast<int>(odd));
    Sandbox home;
    const std::filesystem::path data = home.path() / ".quillosecurity";
    const std::filesystem::path lock = data / "quillo.lock";
    std::filesystem::create_directories(data);
    const std::filesystem::path pointed = home.write("elsewhere.txt", "the user's");
    switch (odd) {
      case Odd::link:
        std::filesystem::create_symlink(pointed, lock);
        break;
      case Odd::fifo:
        ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
        break;
      case Odd::folder:
        std::filesystem::create_directory(lock);
        break;
    }
    Program first(home.path(), true);
    ASSERT_TRUE(first.wait_for_output(DONE_LINE + "\n")) << first.out() << first.err();
    Program second(home.path(), true);
    EXPECT_EQ(second.wait_exit(), 0) << second.out() << second.err();
    EXPECT_EQ(second.lines(),
              std::vector<std::string>{"✅ Quillo安全卫士已在运行，已显示其主控制台"});
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      aside += entry.path().filename().string().starts_with("quillo.lock.corrupt-");
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(read_text(pointed), "the user's");
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0) << first.err();
  }
}

}  // namespace
