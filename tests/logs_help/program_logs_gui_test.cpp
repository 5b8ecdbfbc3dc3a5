// The program's logs as the application writes them, offscreen: what start-up, protection,
// settings, console failures, scans and cleanup put into system.log, scan.log and
// cleanup.log, and the logs page showing them.
#include <QPlainTextEdit>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include "app/security_guard_ui.h"
#include "cleanup/cleanup_page.h"
#include "logs_help/logs_page.h"
#include "logs_help/program_logs.h"
#include "platform/console.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "protection/protection_page.h"
#include "protection/realtime_protection.h"
#include "scan/scan_engine.h"
#include "settings/settings_form.h"
#include "settings/settings_page.h"
#include "support/app_start.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

// Runs the whole application offscreen in a sandbox and reads back the JSON lines its parts leave
// in the three logs. A test lays out its files, calls start(), drives the pages through their
// methods and compares the parsed lines from members(). Resetting app_ is part of a run, since it
// writes the closing line. The application's clock is shifted by AHEAD, so file ages have to be
// reckoned from that clock, as aged() does.
class ProgramLogsGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::unique_ptr<SecurityGuardUIWithSettings> app_;

  // The clock runs ahead of the real one, so that the files a test makes have change and
  // birth times (which no test can set back) older than any age it gives.
  static constexpr std::chrono::hours AHEAD{24 * 400};
  void start(KnownFolders folders) {
    // The clock function adds AHEAD to the real time at each call, so time still passes for the
    // application while it lives 400 days ahead.
    app_ =
        testing::start_app(std::move(folders), dialogs_, std::make_shared<testing::ScriptedShell>(),
                           {}, [] { return system_now() + AHEAD; });
  }
  void start() { start(testing::sandbox_folders(*box_)); }
  fs::path data(const char* name) const { return box_->path() / "home/.quillosecurity" / name; }
  // Each line of a log as the values of the named members, joined by " ".
  QStringList members(const char* log, const std::vector<const char*>& keys) const {
    QStringList lines;
    const std::string text = testing::read_text(data(log));
    std::size_t start = 0;
    // A line counts once its newline is there. An unfinished one at the end is left out, which
    // lets a test poll a log while the application is still writing it.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const Result<Json> parsed = parse_json(text.substr(start, end - start));
      // A line that does not parse replaces the whole result, so the failed comparison prints the
      // offending text.
      if (!parsed) return {"not JSON: " + QString::fromStdString(text.substr(start, end - start))};
      QStringList values;
      for (const char* key : keys) {
        const Json& v = parsed.value()[key];
        // Strings are taken bare and other values in their JSON spelling: 600 gives "600" and
        // false gives "false".
        values << QString::fromStdString(v.is_string() ? v.get<std::string>() : v.dump());
      }
      lines << values.join(' ');
    }
    return lines;
  }
  QStringList system_lines() const { return members(SYSTEM_LOG_NAME, {"level", "message"}); }
  // Saving goes through the settings page, so that what a save sets off, such as protection
  // starting again and the line about the save, happens here too.
  void save_settings_with_logging(bool on) {
    app_->settings_vars.find("enable_logging")->value = on;
    app_->settings_page().save_all_settings();
  }
  // A file old enough for cleanup: neither written nor read for 30 days.
  void aged(const std::string& relative, std::size_t bytes) {
    const fs::path path = box_->write(relative, std::string(bytes, 'x'));
    // The time is reckoned from the shifted clock: 400 minus 30 puts it 370 days ahead of the real
    // time, which the application sees as 30 days ago.
    const std::int64_t t = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::now() + AHEAD - std::chrono::hours(24 * 30));
    QVERIFY(testing::set_file_times(path, t, t));
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    dialogs_ = std::make_shared<testing::ScriptedDialogs>();
  }
  void cleanup() {
    // The application goes first, because it writes its closing line into the sandbox while it
    // ends.
    app_.reset();
    box_.reset();
  }

  void program_events_and_console_failures_reach_system_log() {
    start();
    {
      testing::CaptureFd quiet;
      // The failure is printed on another thread, as a worker of the program would do it. Joining
      // before the next step fixes its place in the log.
      std::thread worker([] { console_line("❌ 实时监控出错: 测试"); });
      worker.join();
      app_->show_protection_page();
      app_->protection_page().stop_protection();
      save_settings_with_logging(true);  // protection is on in the settings: it starts again
    }
    // The exit line is written while the application is destroyed, so the log is complete after
    // this.
    app_.reset();
    const QStringList first_run = {
        "info 程序启动",          "info 实时防护已启动", "error ❌ 实时监控出错: 测试",
        "warning 实时防护已停止", "info 实时防护已启动", "info 设置已保存",
        "info 程序退出"};
    QCOMPARE(system_lines(), first_run);

    // Logging turned off: neither the save nor anything after it is written.
    start();
    {
      testing::CaptureFd quiet;
      // This run starts with logging still on, as the first one saved it, and so adds its two
      // start lines. The save switches logging off before its own line would be written, and
      // stopping and leaving then add nothing.
      save_settings_with_logging(false);
      console_line("❌ 之后的失败");
      app_->protection_page().stop_protection();
    }
    app_.reset();
    QCOMPARE(system_lines(), first_run + QStringList({"info 程序启动", "info 实时防护已启动"}));
    // No scan and no cleanup ran, so their logs were not even created.
    QVERIFY(!fs::exists(data(SCAN_LOG_NAME)));
    QVERIFY(!fs::exists(data(CLEANUP_LOG_NAME)));
  }

  void a_link_loop_reaches_system_log_once_as_a_warning() {
#ifdef _WIN32
    QSKIP("needs Linux: symbolic links (Wine makes none)");
#endif
    const fs::path loop = box_->path() / "drive/shared/loop";
    fs::create_directories(loop.parent_path());
    // The link names itself as its target, so resolving it can never reach a file and the system
    // gives up with an error.
    fs::create_symlink(loop, loop);
    start();
    const QString warned = "warning " + QString::fromStdString(LINK_LOOP_SKIPPED + utf8_text(loop));
    // The outcomes are kept and checked after the capture has ended and the application is gone,
    // because a failing QVERIFY leaves the test at once.
    bool said = false;
    bool said_again = false;
    {
      testing::CaptureFd quiet;
      // The wait keeps the event loop running while it reads the log again and again, for up to 60
      // seconds.
      said = QTest::qWaitFor([&] { return system_lines().contains(warned); }, 60000);
      // Protection started again is a new run: the loop is said again.
      app_->protection_page().stop_protection();
      app_->protection_page().start_protection();
      said_again = QTest::qWaitFor([&] { return system_lines().count(warned) == 2; }, 60000);
    }
    app_.reset();
    QVERIFY(said);
    QVERIFY(said_again);
    const QStringList lines = system_lines();
    // Counted again after the exit: more than two would mean that one run said the loop
    // repeatedly.
    QCOMPARE(lines.count(warned), 2);
    for (const QString& line : lines) QVERIFY2(!line.startsWith("error"), qPrintable(line));
  }

  void a_quick_scan_shows_on_the_logs_page() {
    box_->write("home/Downloads/worm.exe");
    start();
    app_->quick_scan();
    // The scan goes on after quick_scan() returns, so the test waits for its counter before it
    // reads the log.
    QTRY_COMPARE_WITH_TIMEOUT(app_->stats.scans_today, 1, 20000);
    QVERIFY(app_->stats.threats_found >= 1);
    // The number of threats is not fixed by this test, so the log is held against the
    // application's own count.
    QCOMPARE(members(SCAN_LOG_NAME, {"kind", "threats", "stopped"}),
             QStringList{"快速扫描 " + QString::number(app_->stats.threats_found) + " false"});
    // The quick scan's folders stand in the log in scan order; Downloads is covered by the home
    // folder above it.
    QCOMPARE(members(SCAN_LOG_NAME, {"folders"}).at(0),
             QString::fromStdString(Json::array({(box_->path() / "home").string(),
                                                 (box_->path() / "var_tmp").string()})
                                        .dump()));
    app_->show_logs_page();
    const QString shown = app_->logs_page().log_text->toPlainText();
    // In words, not the file's JSON.
    QVERIFY2(shown.contains("  [信息] 快速扫描: 扫描") && !shown.contains("\"kind\"") &&
                 shown.endsWith("总计: 1 条记录"),
             qPrintable(shown));
  }

  void cleanup_runs_and_the_trash_reach_cleanup_log() {
    aged("var_tmp/old.tmp", 600);
    // The two trash entries hold 100 and 28 bytes, which gives the line with 2 files and 128
    // bytes.
    testing::put_in_trash(*box_, "a.txt", std::string(100, 'x'));
    testing::put_in_trash(*box_, "folder/b.txt", std::string(28, 'x'));
    start(testing::with_test_trash(testing::sandbox_folders(*box_)));
    app_->show_cleanup_page();
    dialogs_->answers = {true};
    app_->cleanup_page().cleanup_temp_files();
    app_->cleanup_page().cleanup_recycle_bin();
    app_->cleanup_page()._perform_onekey_cleanup();
    // The lines stand in the order of the runs. The one-key run cleans temp and cache files after
    // the run by hand has already taken old.tmp, so both of its lines show zeros: a run that
    // removes nothing is still logged.
    QCOMPARE(members(CLEANUP_LOG_NAME, {"category", "files", "bytes", "failures"}),
             QStringList({"temp_files 1 600 0", "recycle_bin 2 128 0", "temp_files 0 0 0",
                          "cache_files 0 0 0"}));
    // The run by hand names what it removed.
    const std::string log = testing::read_text(data(CLEANUP_LOG_NAME));
    const Result<Json> first = parse_json(log.substr(0, log.find('\n')));
    QVERIFY(first);
    const Json expected =
        Json::array({{{"path", utf8_text(*box_ / "var_tmp/old.tmp")}, {"bytes", 600}}});
    // The whole list is compared, so a second entry or an extra member in the entry would fail as
    // well.
    QVERIFY2(first.value().value("removed", Json()) == expected, log.c_str());
  }
};

QTEST_MAIN(ProgramLogsGuiTest)
#include "program_logs_gui_test.moc"
