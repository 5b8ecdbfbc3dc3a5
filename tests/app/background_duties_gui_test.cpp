// Scheduled scans, desktop notifications and the tray icon in the whole program, offscreen:
// a fake tray where the desktop has none, a fake notification service, a moved clock.
#include <QCheckBox>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/background_duties.h"
#include "app/guarded_application.h"
#include "app/main_console.h"
#include "app/security_guard_ui.h"
#include "logs_help/program_logs.h"
#include "platform/digest.h"
#include "platform/notification_sink.h"
#include "platform/qt/system_tray.h"
#include "protection/protection_page.h"
#include "protection/realtime_protection.h"
#include "quarantine/quarantine_page.h"
#include "quarantine/quarantine_system.h"
#include "scan/scan_engine.h"
#include "scan/scan_page.h"
#include "scan/virus_database.h"
#include "settings/password_lock.h"
#include "settings/security_settings.h"
#include "settings/settings_form.h"
#include "settings/settings_page.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;

namespace {

// Keeps each notice as a summary and body pair, in the order they were sent. The fixture holds a
// shared pointer of its own, so a test can read the list while the program runs.
struct FakeSink : NotificationSink {
  void notify(const std::string& summary, const std::string& body) override {
    sent.push_back({summary, body});
  }
  std::vector<std::pair<std::string, std::string>> sent;
};

// Keeps the menu's actions where the test can press them.
struct FakeTray : SystemTray {
  // The pointer given here has to outlive the tray; start() passes the fixture's tray_, whose
  // callbacks the tests call as if a menu entry had been pressed.
  explicit FakeTray(TrayActions* out) : out_(out) {}
  void install(TrayActions actions) override { *out_ = std::move(actions); }
  TrayActions* out_;
};

}  // namespace

// Builds the whole program for each test around a sandbox folder, with the clock, the full-screen
// state, the tray and the notices in the test's hands. A test plants its files and schedule
// records first, calls start(), then moves now_ and calls run_schedule() itself instead of waiting
// for a timer.
class BackgroundDutiesGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::unique_ptr<SecurityGuardUIWithSettings> app_;
  std::shared_ptr<FakeSink> sink_;
  TrayActions tray_;
  // The program's clock. init() does not set it back, so a test that moves it leaves it moved for
  // the tests after it; they therefore work with distances from now_, not with the real time.
  TimePoint now_ = system_now();
  bool full_screen_ = false;

  // `said`, when given, gets the console lines of the start.
  void start(bool with_tray = true, std::string* said = nullptr) {
    AppEnvironment env;
    env.folders = testing::sandbox_folders(*box_);
    env.dialogs = std::make_shared<testing::ScriptedDialogs>();
    env.shell = std::make_shared<testing::ScriptedShell>();
    // Leaves the event loop to the test, which handles events through the QTRY macros,
    // processEvents() or its own exec().
    env.run_event_loop = false;
    env.notifications = sink_;
    if (with_tray) {
      env.tray = [this] { return std::make_unique<FakeTray>(&tray_); };
    } else {
      // A factory that gives null stands for a desktop without a tray; tray_ then keeps its empty
      // callbacks, which must not be called.
      env.tray = [] { return std::unique_ptr<SystemTray>(); };
    }
    // Captures the fixture, not a value, so moving now_ after the start reaches the running
    // program at its next look. The full-screen state works the same way.
    env.now = [this] { return now_; };
    env.full_screen = [this] { return full_screen_; };
    // Opened before the program is built, so that the lines of its start are caught and can be
    // handed out through `said`.
    testing::CaptureFd quiet;
    app_ = std::make_unique<SecurityGuardUIWithSettings>(env);
    if (said) *said = quiet.finish();
  }
  void set_setting(const settings::SettingEntry& entry, Json value) {
    // A failed QVERIFY returns from this helper only: the test is marked as failed, but its own
    // body goes on.
    QVERIFY(app_->settings->set(entry, std::move(value)));
    app_->duties().apply_settings();
  }
  void finish_scan() {
    // Returns quickly when no scan is running, which lets tests call it to show that nothing was
    // started. The events handled afterwards bring in what the ended scan may have posted to this
    // thread, such as its results.
    QTRY_VERIFY_WITH_TIMEOUT(!app_->scan_engine->worker_running(), 30000);
    QCoreApplication::processEvents();
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    sink_ = std::make_shared<FakeSink>();
    tray_ = {};
    full_screen_ = false;
  }
  void cleanup() {
    // The program ends before its sandbox is removed, because it keeps its settings, logs and
    // quarantine in there.
    app_.reset();
    box_.reset();
  }

  void closing_the_console_hides_it_to_the_tray_and_open_shows_the_home_page() {
    start();
    QVERIFY(tray_.open_console);
    QPointer<MainConsole> console = app_->console_win;
    app_->show_help_page();
    console->close();
    // Carries out pending deleteLater() calls now, so that the QPointer still being set proves the
    // console was hidden and not merely waiting to be deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(console);
    QVERIFY(!console->isVisible());
    tray_.open_console();
    // The same window comes back, not a new one, and it has left the help page for the home page.
    QCOMPARE(app_->console_win.data(), console.data());
    QVERIFY(console->isVisible());
    QCOMPARE(app_->page_shown(), PageId::home);
  }

  void without_the_setting_or_a_tray_a_closed_console_goes_as_before_data() {
    QTest::addColumn<bool>("with_tray");
    QTest::newRow("setting off") << true;
    QTest::newRow("no tray") << false;
  }
  void without_the_setting_or_a_tray_a_closed_console_goes_as_before() {
    QFETCH(bool, with_tray);
    start(with_tray);
    // Without a tray the setting keeps its default, so that row shows that the missing tray alone
    // is enough to let the console go.
    if (with_tray) set_setting(settings::MINIMIZE_TO_TRAY, false);
    QPointer<MainConsole> console = app_->console_win;
    console->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The console is destroyed and its content area with it, while the root window stays, so the
    // program is still running.
    QVERIFY(!console);
    QVERIFY(!app_->content_area);
    QVERIFY(app_->root);
    if (with_tray) {
      tray_.open_console();  // built again
      QVERIFY(app_->console_win);
      QCOMPARE(app_->page_shown(), PageId::home);
    }
  }

  void quit_ends_the_loop_as_closing_the_root_window_does() {
    start();
    app_->console_win->close();  // hidden in the tray
    // The timer fires only once exec() below runs the loop. Called directly, quit() would come
    // before there is a loop to end.
    QTimer::singleShot(0, app_->root, [this] { tray_.quit(); });
    QCOMPARE(QApplication::exec(), 0);
    app_->shutdown();  // the windows go with it
    QVERIFY(!app_->root);
  }

  void the_tray_turns_protection_off_and_on_and_starts_a_quick_scan() {
    start();
    QVERIFY(app_->realtime_protection->is_monitoring());
    QVERIFY(tray_.protection_on());
    testing::CaptureFd out;
    tray_.toggle_protection();
    // Taken between the two toggles, because the second one has changed the state again by the
    // time this is checked.
    const bool off = !app_->realtime_protection->is_monitoring() && !tray_.protection_on();
    tray_.toggle_protection();
    const std::string lines = out.finish();
    QVERIFY(off);
    QVERIFY(app_->realtime_protection->is_monitoring());
    // find() gives npos, the largest value, for a line that is not there. A missing stop line
    // therefore fails the first comparison, and a missing start line the second.
    QVERIFY2(lines.find("✅ 实时防护已停止\n") < lines.find("✅ 实时防护已启动\n") &&
                 lines.find("✅ 实时防护已启动\n") != std::string::npos,
             lines.c_str());
    tray_.quick_scan();
    finish_scan();
    QCOMPARE(app_->stats.scans_today, 1);
  }

  void a_missed_run_starts_two_minutes_after_the_start_and_lands_on_the_scan_page() {
    testing::Sandbox& box = *box_;
    // Settled until three days ago, with no scan on record: the default schedule has had a run
    // fall due since then that was never made.
    Json state = Json::object();
    state["settled_until"] = static_cast<std::int64_t>(
        std::chrono::system_clock::to_time_t(now_ - std::chrono::hours(24 * 3)));
    state["last_scan"] = "";
    QVERIFY(write_json_file(box.make_folder("home/.quillosecurity") / "scan_schedule.json", state));
    const std::filesystem::path threat = box.write("home/Downloads/worm.exe");
    start();
    // At the moment of the start the missed run is held back, so there is no worker to wait for
    // and the counter stays at 0.
    app_->duties().run_schedule();
    finish_scan();
    QCOMPARE(app_->stats.scans_today, 0);
    // Exactly two minutes are enough; the limit itself counts as reached.
    now_ += std::chrono::minutes(2);
    testing::CaptureFd out;
    app_->duties().run_schedule();
    finish_scan();
    const std::string lines = out.finish();
    // A line of its own; protection's alert of the same file may come first, whenever its own
    // walk meets it.
    QVERIFY2(lines.rfind("✅ 定时扫描开始: 快速扫描\n", 0) == 0 ||
                 lines.find("\n✅ 定时扫描开始: 快速扫描\n") != std::string::npos,
             lines.c_str());
    // The scan may meet other threats besides the planted one, so the test looks for its path
    // among the results instead of comparing the whole list.
    const auto& results = app_->scan_page().current_scan_results;
    QVERIFY(std::any_of(results.begin(), results.end(),
                        [&](const ScanResultEntry& r) { return r.path == threat; }));
    QCOMPARE(app_->stats.scans_today, 1);
    QCOMPARE(app_->scan_page().scan_status_label.isNull(), true);  // the home page stayed
    // The scan's end is told once, with its threats.
    const auto told = std::count_if(sink_->sent.begin(), sink_->sent.end(), [](const auto& s) {
      return s.first.rfind("快速扫描完成，发现 ", 0) == 0;
    });
    QCOMPARE(told, 1);
    // Once only.
    now_ += std::chrono::minutes(1);
    app_->duties().run_schedule();
    finish_scan();
    QCOMPARE(app_->stats.scans_today, 1);
  }

  // A day the daily cleanup missed is made up two minutes after the start, never at the
  // start itself, with the cleanup's own rules (age, kept home): old temporary files go, a
  // fresh one and the user's files stay; one console line, one notice, once.
  void a_missed_cleanup_day_runs_two_minutes_after_the_start() {
    // Ahead of the real clock, so that the files made here have change and birth times
    // (which no test can set back) older than the ages given to them.
    now_ = system_now() + std::chrono::hours(24 * 400);
    Json state = Json::object();
    state["settled_until"] = static_cast<std::int64_t>(
        std::chrono::system_clock::to_time_t(now_ - std::chrono::hours(24 * 3)));
    state["last_scan"] = "";
    // The cleanup keeps a record of its own beside the scan's, with the same keys, so a missed day
    // is planted in the same way.
    QVERIFY(write_json_file(box_->make_folder("home/.quillosecurity") / "auto_clean_schedule.json",
                            state));
    // Thirty days before the moved clock is still 370 days ahead of the real one (400 - 30), so
    // the time given to a file is later than its real creation.
    const std::int64_t month_ago =
        std::chrono::system_clock::to_time_t(now_ - std::chrono::hours(24 * 30));
    // Ten bytes: too few to show in the console line and the notice, which say 0KB, while the log
    // below gives the exact 10.
    const std::filesystem::path old = box_->write("tmp_users/old.tmp", "0123456789");
    QVERIFY(testing::set_file_times(old, month_ago, month_ago));
    const std::filesystem::path fresh = box_->write("tmp_users/fresh.tmp");
    const std::int64_t today = std::chrono::system_clock::to_time_t(now_);
    QVERIFY(testing::set_file_times(fresh, today, today));
    const std::filesystem::path kept = box_->write("home/Documents/old.txt");
    QVERIFY(testing::set_file_times(kept, month_ago, month_ago));
    start();
    // The day is already due here, but the two minutes are not over, so the look must neither
    // start a cleanup nor touch the old file.
    app_->duties().run_schedule();
    QVERIFY(!app_->auto_cleaning());
    QVERIFY(std::filesystem::exists(old));
    now_ += std::chrono::minutes(2);
    testing::CaptureFd out;
    app_->duties().run_schedule();
    // Both conditions are needed: auto_cleaning() is also false before a cleanup has begun, and
    // the file can be gone while the run is still working.
    QTRY_VERIFY_WITH_TIMEOUT(!app_->auto_cleaning() && !std::filesystem::exists(old), 30000);
    // The notice is waited for separately, as it may arrive after the cleanup has stopped counting
    // as running.
    QTRY_VERIFY_WITH_TIMEOUT(!sink_->sent.empty(), 5000);
    const std::string lines = out.finish();
    QVERIFY2(
        lines.find(
            "🧹 自动清理完成: 临时文件: 删除1个文件，释放0KB；缓存文件: "
            "删除0个文件，释放0KB\n") != std::string::npos,
        lines.c_str());
    QCOMPARE(sink_->sent.back(),
             (std::pair<std::string, std::string>{
                 "自动清理完成", "删除1个文件，释放0KB，删除的文件列表见 cleanup.log"}));
    // The list the notice points to.
    const std::string log = testing::read_text(box_->path() / "home/.quillosecurity/cleanup.log");
    // The path goes through Json so that it is quoted and escaped as in the log; a path with
    // backslashes would not match as plain text.
    QVERIFY2(log.find(", \"removed\": [{\"path\": " + Json(old.string()).dump() +
                      ", \"bytes\": 10}]") != std::string::npos,
             log.c_str());
    QVERIFY(std::filesystem::exists(fresh));
    QVERIFY(std::filesystem::exists(kept));
    now_ += std::chrono::minutes(1);
    app_->duties().run_schedule();
    QVERIFY(!app_->auto_cleaning());  // once only
  }

  // A hash list put into the signature folder is loaded without a restart, at the second look
  // that finds it (the first waits for it to hold still); a look that finds the folder
  // unchanged loads nothing.
  void a_changed_signature_folder_is_reloaded() {
    start();
    const std::string content = "known bad bytes";
    const std::filesystem::path file = box_->write("home/Documents/report.txt", content);
    testing::CaptureFd out;
    // A look at the folder as the start left it, which must load nothing. It comes before the list
    // is written, so that the next look has a change to find.
    app_->check_signature_folder();
    QVERIFY(!app_->reloading_signatures());
    box_->write("home/.quillosecurity/signatures/feed.txt", md5_hex(content) + "\n");
    app_->check_signature_folder();
    QVERIFY(!app_->reloading_signatures());
    // The list is in the folder but not loaded yet, so the file still counts as harmless.
    QVERIFY(!app_->virus_db->check_file(file).is_threat);
    // Nothing has changed since the look before, so the folder has held still and the reload
    // starts, in the background.
    app_->check_signature_folder();
    QTRY_VERIFY_WITH_TIMEOUT(!app_->reloading_signatures(), 30000);
    // The list holds bare digests without names, so the reason names the list itself: feed.txt
    // becomes "feed".
    QTRY_COMPARE_WITH_TIMEOUT(app_->virus_db->check_file(file).reason,
                              std::string("已知病毒: feed"), 5000);
    QCoreApplication::processEvents();
    app_->check_signature_folder();
    QVERIFY(!app_->reloading_signatures());
    const std::string lines = out.finish();
    QVERIFY2(lines.find("🔄 特征文件已变化，病毒库已重新加载: ") != std::string::npos,
             lines.c_str());
  }

  // Game mode: while a full-screen window has the focus, notices wait and so does scheduled
  // work; once it is left, the notices come as one and the run that waited starts.
  void game_mode_holds_notices_and_scheduled_work_while_full_screen() {
    Json state = Json::object();
    state["settled_until"] = static_cast<std::int64_t>(
        std::chrono::system_clock::to_time_t(now_ - std::chrono::hours(24 * 3)));
    state["last_scan"] = "";
    QVERIFY(
        write_json_file(box_->make_folder("home/.quillosecurity") / "scan_schedule.json", state));
    box_->make_folder("home/Downloads");
    // Set before the start, but it has no effect until the game mode setting is turned on and the
    // schedule is looked at.
    full_screen_ = true;
    start();
    set_setting(settings::GAME_MODE, true);
    app_->duties().run_schedule();
    QVERIFY(app_->duties().in_game_mode());
    // Lets protection finish a whole cycle before the threat exists, so that a later look at the
    // folder finds it.
    QTRY_VERIFY_WITH_TIMEOUT(app_->realtime_protection->cycles_completed() > 0, 30000);
    box_->write("home/Downloads/trojan.exe");
    QTRY_VERIFY_WITH_TIMEOUT(app_->realtime_protection->detection_count() > 0, 30000);
    QCoreApplication::processEvents();
    now_ += std::chrono::minutes(2);
    app_->duties().run_schedule();
    // Two minutes have passed, so the missed run would have started by now; only game mode holds
    // it back.
    QVERIFY(!app_->scan_engine->worker_running());
    QVERIFY(sink_->sent.empty());

    full_screen_ = false;
    // This one look ends game mode, sends the held notice and starts the waiting scan, with no
    // further move of the clock.
    app_->duties().run_schedule();
    QVERIFY(!app_->duties().in_game_mode());
    QVERIFY(!sink_->sent.empty());
    // The summary counts the notices held back, and the body carries the summary of the one there
    // was.
    QCOMPARE(sink_->sent[0],
             (std::pair<std::string, std::string>{"游戏模式期间的 1 条通知", "发现 1 个新威胁"}));
    finish_scan();
    QCOMPARE(app_->stats.scans_today, 1);
  }

  void a_due_run_while_a_scan_is_running_is_skipped() {
    // Enough files to keep the custom scan busy until the schedule has been looked at; with only a
    // few it could end first and the due run would start.
    for (int i = 0; i < 3000; ++i) box_->write("tree/f" + std::to_string(i) + ".txt");
    Json state = Json::object();
    state["settled_until"] = static_cast<std::int64_t>(
        std::chrono::system_clock::to_time_t(now_ - std::chrono::hours(24 * 3)));
    QVERIFY(
        write_json_file(box_->make_folder("home/.quillosecurity") / "scan_schedule.json", state));
    start();
    QVERIFY(app_->scan_engine->custom_scan({box_->path() / "tree"}).success);
    now_ += std::chrono::minutes(2);
    testing::CaptureFd out;
    app_->duties().run_schedule();
    const std::string lines = out.finish();
    QCOMPARE(lines, std::string("⚠️ 定时扫描已跳过: 已有扫描在进行中\n"));
    finish_scan();
    // The skipped run is used up: although no scan is in the way any more, this look starts none.
    app_->duties().run_schedule();
    finish_scan();
    QCOMPARE(app_->stats.scans_today, 0);  // the custom scan had no callback to count it
  }

  void a_saved_schedule_is_taken_up_at_once() {
    start();
    QVERIFY(app_->duties().schedule().rule());
    // Writes into the form's value as typing would. No day has an hour 25, so the saved text
    // cannot become a schedule.
    app_->settings_vars.find("scan_time")->value = std::string("25:00");
    testing::CaptureFd out;
    app_->show_settings();
    app_->settings_page().save_all_settings();
    const std::string lines = out.finish();
    QVERIFY2(
        lines.find("⚠️ 定时扫描已关闭: 扫描时间 \"25:00\" 不是有效的时间 "
                   "(HH:MM)\n") != std::string::npos,
        lines.c_str());
    // The earlier, valid rule is dropped and not kept in place of the bad one, so no scheduled
    // scan runs until a valid time is saved.
    QVERIFY(!app_->duties().schedule().rule());
    app_->settings_vars.find("show_notifications")->value = false;
    app_->settings_page().save_all_settings();
    QVERIFY(!app_->duties().notifier().enabled());
  }

  void a_real_time_detection_is_notified_and_the_setting_off_sends_nothing_data() {
    QTest::addColumn<bool>("notifications");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
  }
  void a_real_time_detection_is_notified_and_the_setting_off_sends_nothing() {
    QFETCH(bool, notifications);
    box_->make_folder("home/Downloads");  // watched from the start
    start();
    if (!notifications) set_setting(settings::SHOW_NOTIFICATIONS, false);
    QTRY_VERIFY_WITH_TIMEOUT(app_->realtime_protection->cycles_completed() > 0, 30000);
    const std::filesystem::path threat = box_->write("home/Downloads/trojan.exe");
    QTRY_VERIFY_WITH_TIMEOUT(app_->realtime_protection->detection_count() > 0, 30000);
    if (notifications) {
      QTRY_COMPARE(sink_->sent.size(), std::size_t{1});
      QCOMPARE(sink_->sent[0].first, std::string("发现 1 个新威胁"));
      QCOMPARE(sink_->sent[0].second, threat.string());
    }
    // A scan with threats ends; off, that is not told either.
    box_->write("home/Documents/worm.exe");  // not watched
    // Only this scan meets worm.exe, which gives a second event to be told or kept quiet, apart
    // from the detection above.
    QVERIFY(app_->scan_engine->quick_scan().success);
    finish_scan();
    QString told;
    for (const auto& [summary, body] : sink_->sent) told += QString::fromStdString(summary + " | ");
    // With notices on there are two: one for the detection and one for the end of the scan. The
    // joined summaries serve only as the failure message.
    QVERIFY2(sink_->sent.size() == (notifications ? 2u : 0u), qPrintable(told));
    if (notifications) {
      // At least the two planted here; the quick scan also walks the test run's TEMP.
      const QRegularExpressionMatch told_scan =
          QRegularExpression("^快速扫描完成，发现 (\\d+) 个威胁$")
              .match(QString::fromStdString(sink_->sent[1].first));
      QVERIFY(told_scan.hasMatch());
      QVERIFY(told_scan.captured(1).toInt() >= 2);
    }
  }

  // A file a digest judges is quarantined by protection at once, with one notice; one that
  // only a name pattern judges stays where it is.
  void protection_quarantines_what_a_digest_judged() {
    // The last field of the line names the threat, so the quarantine reason ends in Test.Known and
    // not in the list's name.
    const std::string content = "known bad bytes";
    box_->write("home/.quillosecurity/signatures/feed.hdb", md5_hex(content) + ":*:Test.Known\n");
    box_->make_folder("home/Downloads");
    start();
    QTRY_VERIFY_WITH_TIMEOUT(app_->realtime_protection->cycles_completed() > 0, 30000);
    const std::filesystem::path named = box_->write("home/Downloads/trojan.exe");
    const std::filesystem::path known = box_->write("home/Downloads/report.txt", content);
    QTRY_VERIFY_WITH_TIMEOUT(!std::filesystem::exists(known), 30000);
    QCOMPARE(app_->quarantine_system->get_quarantine_info().threats,
             std::vector<std::string>{"已知病毒: Test.Known"});
    // Waits until both files have been detected. Without this, trojan.exe could still be there
    // only because protection had not come to it yet.
    QTRY_VERIFY_WITH_TIMEOUT(app_->realtime_protection->detection_count() >= 2, 30000);
    QVERIFY(std::filesystem::exists(named));
    // The notice follows the move, from the worker's outcome.
    const auto told = [&] {
      for (const auto& [summary, body] : sink_->sent) {
        if (summary == "已自动隔离 1 个威胁" && body == known.string()) return true;
      }
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(told(), 30000);
  }

  // A password set before the start (few rounds: the same code, sooner done), guarding.
  testing::ScriptedDialogs& guarded_start() {
    {
      testing::CaptureFd quiet;
      PasswordLock lock(box_->path() / "home/.quillosecurity", 1000);
      // Written into the data folder the program is about to use, so that it finds the password
      // there at its start.
      if (!lock.set("secret")) qFatal("the password could not be set");
    }
    start();
    testing::CaptureFd quiet;
    // Stops with qFatal because QVERIFY returns without a value, which a function returning a
    // reference cannot do.
    if (!app_->settings->set(settings::PASSWORD_PROTECT, true)) qFatal("not saved");
    return static_cast<testing::ScriptedDialogs&>(app_->dialogs());
  }
  // Counts the dialogs of one kind since the start, not since the last call, so the expected
  // numbers grow through a test. With `text` left out, each call of that kind counts.
  static int count(const testing::ScriptedDialogs& dialogs, const QString& kind,
                   const QString& text = {}) {
    int n = 0;
    for (const auto& call : dialogs.calls) n += call.kind == kind && call.text.contains(text);
    return n;
  }

  void every_guarded_action_asks_for_the_password_first_data() {
    QTest::addColumn<QString>("gate");
    for (const char* gate :
         {"tray protection off", "protection page", "settings save", "quarantine restore",
          "quarantine delete", "quarantine clear", "tray quit"}) {
      QTest::newRow(gate) << QString(gate);
    }
  }
  void every_guarded_action_asks_for_the_password_first() {
    QFETCH(QString, gate);
    testing::ScriptedDialogs& dialogs = guarded_start();
    const std::filesystem::path held = box_->write("files/held.exe", "x");
    const auto protection_off = [this] { return !app_->realtime_protection->is_monitoring(); };
    // Each gate pairs an action with a check that it took effect. The action is run twice, first
    // with the prompt cancelled and then with the right password, so it must still be possible
    // after a refusal.
    const std::map<QString, std::pair<std::function<void()>, std::function<bool()>>> gates = {
        {"tray protection off", {[this] { tray_.toggle_protection(); }, protection_off}},
        {"protection page",
         {[this] { app_->protection_page().stop_protection(); }, protection_off}},
        {"settings save",
         {[this] {
            app_->settings_vars.find("realtime_protection")->value = false;
            app_->settings_page().save_all_settings();
          },
          [this] { return !app_->settings->get_bool(settings::REALTIME_PROTECTION); }}},
        {"quarantine restore",
         {[this] {
            // The quarantine holds the one file put there below, so row 0 is that file.
            QTableWidget* table = app_->quarantine_page().quarantine_tree;
            table->selectionModel()->select(
                table->model()->index(0, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            app_->quarantine_page().restore_selected_file();
          },
          [held] { return std::filesystem::exists(held); }}},
        {"quarantine delete",
         {[this, &dialogs] {
            QTableWidget* table = app_->quarantine_page().quarantine_tree;
            table->selectionModel()->select(
                table->model()->index(0, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // Set again at each press, because the gate is pressed twice and a confirmation may
            // use the answer up.
            dialogs.answers = {true};  // sure to delete
            app_->quarantine_page().delete_selected_file();
          },
          [this] { return app_->quarantine_system->get_quarantine_info().total_files == 0; }}},
        {"quarantine clear",
         {[this, &dialogs] {
            dialogs.answers = {true};  // sure to empty it
            app_->quarantine_page().clear_quarantine();
          },
          [this] { return app_->quarantine_system->get_quarantine_info().total_files == 0; }}},
        {"tray quit", {[this] { tray_.quit(); }, [this] { return app_->ending(); }}},
    };
    if (gate.startsWith("quarantine")) {
      // The file goes into quarantine before the page is shown, so that the table is built with
      // its row.
      QVERIFY(app_->quarantine_system->quarantine_file(held, "测试").success);
      app_->show_quarantine_page();
    }
    const auto& [act, done] = gates.at(gate);
    testing::CaptureFd quiet;
    dialogs.passwords = {std::nullopt};  // cancelled: nothing done
    act();
    QCOMPARE(count(dialogs, "password"), 1);
    QVERIFY(!done());
    dialogs.passwords = {QString("wrong"), QString("secret")};
    act();
    // One prompt from the cancelled press and two from this one: the wrong answer is followed by
    // another prompt within the same press.
    QCOMPARE(count(dialogs, "password"), 3);
    QCOMPARE(count(dialogs, "warning", "密码错误，还可尝试 2 次"), 1);
    QVERIFY(done());
    // Both answers were used, so the action did not go ahead on the wrong one.
    QVERIFY(dialogs.passwords.empty());
  }

  void three_wrong_answers_wait_thirty_seconds() {
    testing::ScriptedDialogs& dialogs = guarded_start();
    testing::CaptureFd quiet;
    // The fourth answer is the right one. It must stay unused, since the third wrong answer starts
    // the wait.
    dialogs.passwords = {QString("a"), QString("b"), QString("c"), QString("secret")};
    tray_.toggle_protection();
    QCOMPARE(count(dialogs, "password"), 3);
    QCOMPARE(count(dialogs, "warning", "密码错误次数过多，请在 30 秒后重试"), 1);
    tray_.toggle_protection();  // the right one is not even asked for while it waits
    QCOMPARE(count(dialogs, "password"), 3);
    // The seconds are left out of this text, as the second message may already name fewer than 30.
    QCOMPARE(count(dialogs, "warning", "密码错误次数过多"), 2);
    QVERIFY(app_->realtime_protection->is_monitoring());
    QVERIFY(app_->settings->get_bool(settings::REALTIME_PROTECTION));
  }

  // The switch saved on and the record deleted: said at start on the console and in
  // system.log; the guarded actions still go ahead, so the owner is never locked out, and the
  // first of them says once why no password was asked.
  void a_guarding_switch_without_its_record_is_said_and_locks_no_one_out() {
    const std::filesystem::path data = box_->path() / "home/.quillosecurity";
    {
      testing::CaptureFd quiet;
      // A store of its own saves the switch and is gone again before the program starts and reads
      // the same folder. No password record is made.
      SecuritySettings store(data);
      if (!store.set(settings::PASSWORD_PROTECT, true)) qFatal("not saved");
    }
    std::string said;
    start(true, &said);
    QVERIFY2(said.find(std::string(PASSWORD_RECORD_MISSING) + "\n") != std::string::npos,
             said.c_str());
    const std::string logged = testing::read_text(data / SYSTEM_LOG_NAME);
    QVERIFY2(logged.find("\"warning\"") != std::string::npos &&
                 logged.find(PASSWORD_RECORD_MISSING) != std::string::npos,
             logged.c_str());
    auto& dialogs = static_cast<testing::ScriptedDialogs&>(app_->dialogs());
    testing::CaptureFd quiet;
    tray_.toggle_protection();
    QVERIFY(!app_->realtime_protection->is_monitoring());
    tray_.toggle_protection();  // on again: never guarded
    app_->protection_page().stop_protection();
    QVERIFY(!app_->realtime_protection->is_monitoring());
    QCOMPARE(count(dialogs, "password"), 0);
    // Two guarded actions went ahead, turning protection off from the tray and from its page, yet
    // the warning came only once.
    QCOMPARE(count(dialogs, "warning", "密码记录已丢失或无法读取"), 1);
  }

  void turning_the_switch_on_sets_the_password_and_saving_it_off_forgets_it() {
    start();
    auto& dialogs = static_cast<testing::ScriptedDialogs&>(app_->dialogs());
    const std::filesystem::path record = box_->path() / "home/.quillosecurity" / PASSWORD_FILE_NAME;
    app_->show_settings();
    auto* box = app_->content_area->findChild<QCheckBox*>("password_protect");
    QVERIFY(box);
    testing::CaptureFd quiet;
    // The first answer is the new password and the second its repetition; here they differ.
    dialogs.passwords = {QString("one"), QString("two")};
    box->setChecked(true);
    // A mismatch takes the tick back, and the form's value with it, so a later save would not turn
    // the switch on.
    QVERIFY(!box->isChecked());
    QVERIFY(!app_->settings_vars.find("password_protect")->flag());
    QCOMPARE(count(dialogs, "warning", "两次输入的密码不一致，密码保护未开启"), 1);
    QVERIFY(!std::filesystem::exists(record));

    dialogs.passwords = {QString("pw"), QString("pw")};
    box->setChecked(true);
    QVERIFY(box->isChecked());
    // The record is written as soon as the box is ticked, before the settings are saved.
    QVERIFY(std::filesystem::exists(record));
    app_->settings_page().save_all_settings();  // not guarded yet: the switch was off
    QVERIFY(app_->settings->get_bool(settings::PASSWORD_PROTECT));
    // Two prompts for the mismatch and two for the match make 4; the save in between added none.
    QCOMPARE(count(dialogs, "password"), 4);

    // Now it guards; saved off, the record goes.
    app_->show_settings();
    // Showing the settings builds the page again, so the old pointer no longer serves and the box
    // has to be looked up anew.
    box = app_->content_area->findChild<QCheckBox*>("password_protect");
    box->setChecked(false);
    dialogs.passwords = {QString("pw")};
    app_->settings_page().save_all_settings();
    // Unticking the box asks nothing by itself; the one new prompt, the fifth, belongs to the
    // save, which the still active switch guards.
    QCOMPARE(count(dialogs, "password"), 5);
    QVERIFY(!app_->settings->get_bool(settings::PASSWORD_PROTECT));
    QVERIFY(!std::filesystem::exists(record));
    tray_.toggle_protection();  // nothing guards any more
    QCOMPARE(count(dialogs, "password"), 5);
    QVERIFY(!app_->realtime_protection->is_monitoring());
  }

  void the_desktop_tray_when_there_is_one() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("this desktop has no tray");
    // Leaves the tray factory unset, unlike start(), so that the program uses the desktop's real
    // tray. The clock and the full-screen check are left alone too.
    AppEnvironment env;
    env.folders = testing::sandbox_folders(*box_);
    env.dialogs = std::make_shared<testing::ScriptedDialogs>();
    env.shell = std::make_shared<testing::ScriptedShell>();
    env.run_event_loop = false;
    env.notifications = sink_;
    testing::CaptureFd quiet;
    app_ = std::make_unique<SecurityGuardUIWithSettings>(env);
    QVERIFY(app_->duties().has_tray());
    QPointer<MainConsole> console = app_->console_win;
    console->close();
    QVERIFY(console);
    QVERIFY(!console->isVisible());
    app_->open_console();
    QVERIFY(console->isVisible());
  }
};

int main(int argc, char** argv) {
  // Has to exist before the test builds its first window, since Qt widgets need a running
  // application object.
  GuardedApplication app(argc, argv);
  BackgroundDutiesGuiTest test;
  // Runs each private slot as a test, with init() and cleanup() around every data row; a slot
  // ending in _data supplies the rows of the test it is named after.
  return QTest::qExec(&test, argc, argv);
}

#include "background_duties_gui_test.moc"
