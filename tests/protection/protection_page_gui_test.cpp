// The protection page offscreen, with scripted dialogs and a worker on sandbox folders.
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include "app/guarded_application.h"
#include "platform/qt/qt_paths.h"
#include "protection/protection_page.h"
#include "protection/realtime_protection.h"
#include "scan/virus_database.h"
#include "support/gui_helpers.h"
#include "support/page_host.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

// Qt Test calls init() before each test slot and cleanup() after it, on this one object. A slot
// writes the files it wants found, calls start(), then reads the widgets by object name out of the
// host's content area.
class ProtectionPageGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::unique_ptr<testing::PageHost> host_;
  std::unique_ptr<VirusDatabase> db_;
  std::unique_ptr<RealTimeProtection> protection_;
  std::unique_ptr<ProtectionPage> page_;

  // The page with protection on the sandbox folders, running or not as at a start.
  void start(bool protection_on) {
    // The host comes first because the database, the protection and the page are all built from
    // its folders and services.
    host_ = std::make_unique<testing::PageHost>(*box_);
    dialogs_ = host_->dialogs;
    testing::CaptureFd quiet;
    db_ = std::make_unique<VirusDatabase>(host_->folders.data_folder);
    protection_ = std::make_unique<RealTimeProtection>(
        *db_, RealTimeProtectionOptions::for_folders(host_->folders));
    // Protection is switched on before the page exists, so the page first builds from a state that
    // is already set, as at a start of the program.
    if (protection_on) QVERIFY(protection_->start_monitoring().success);
    page_ = std::make_unique<ProtectionPage>(host_->services(), *protection_);
    host_->add_page(PageId::protection, [this](QVBoxLayout* layout) { page_->build(layout); });
  }
  RealTimeProtection& protection() { return *protection_; }
  // Waits for the worker's first cycle to record this many detections.
  bool detections_reach(std::uint64_t count) {
    // 30000 sleeps of 1 ms give the worker at least 30 seconds. The loop also ends when the count
    // is passed, and the equality below then makes one detection too many a failure.
    for (int i = 0; i < 30000 && protection().detection_count() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return protection().detection_count() == count;
  }
  void press(const QString& text) { testing::press_button(host_->content_area.get(), text); }
  bool has_button(const QString& text) {
    return testing::find_button(host_->content_area.get(), text) != nullptr;
  }
  QLabel* label(const char* name) { return host_->content_area.get()->findChild<QLabel*>(name); }
  QString log_text() { return page_->protection_log_text->toPlainText(); }
  QString statistics(int count, const QString& last) {
    // The label is compared whole, so the leading line break and the trailing blanks belong to the
    // expected text. With 120 and a time, %1 becomes 120 and %2 the time.
    return QString("\n防护统计:\n• 已监控文件: %1\n• 最近检测: %2\n• 运行时间: 1 天\n        ")
        .arg(count)
        .arg(last);
  }

 private slots:
  void init() { box_ = std::make_unique<testing::Sandbox>(); }
  void cleanup() {
    // Taken down against the order of start(): the page before the protection it was given, the
    // protection before its database, and the sandbox last, so the folders outlive what works on
    // them. The next slot would otherwise begin with these objects still alive.
    page_.reset();
    protection_.reset();
    db_.reset();
    host_.reset();
    box_.reset();
  }

  void off_at_start_then_start_and_stop_rebuild_the_page() {
    start(false);
    QVERIFY(!protection().is_monitoring());
    host_->show(PageId::protection);
    QCOMPARE(label("protection_state")->text(), QString("已关闭"));
    QVERIFY(label("protection_state")->styleSheet().contains("#f44336"));
    QCOMPARE(label("protection_statistics")->text(), statistics(0, "无"));
    QCOMPARE(log_text(), QString());
    QVERIFY(!has_button("🛑 停止防护"));
    QVERIFY(has_button("🔄 刷新日志") && has_button("🗑️ 清除日志"));

    press("▶️ 启动防护");
    QCOMPARE(dialogs_->kinds(), QStringList({"info"}));
    QCOMPARE(dialogs_->calls[0].title, QString("成功"));
    QCOMPARE(dialogs_->calls[0].text, QString("实时防护已启动"));
    QVERIFY(protection().is_monitoring());
    QCOMPARE(label("protection_state")->text(), QString("已开启"));
    QVERIFY(label("protection_state")->styleSheet().contains("#4CAF50"));
    QVERIFY(has_button("🛑 停止防护") && !has_button("▶️ 启动防护"));

    // A start that the engine refuses shows its message and builds nothing again.
    QLabel* before = label("protection_state");
    // Called directly, because the start button has given way to the stop button.
    page_->start_protection();
    QCOMPARE(dialogs_->calls.back().kind, QString("error"));
    QCOMPARE(dialogs_->calls.back().title, QString("错误"));
    QCOMPARE(dialogs_->calls.back().text, QString("监控已在运行"));
    // The pointer is only compared. A page built again would hold a new label, so the same address
    // shows that the refused start left the widgets alone.
    QCOMPARE(label("protection_state"), before);

    press("🛑 停止防护");
    QCOMPARE(dialogs_->calls.back().kind, QString("info"));
    QCOMPARE(dialogs_->calls.back().text, QString("实时防护已停止"));
    QVERIFY(!protection().is_monitoring());
    QCOMPARE(label("protection_state")->text(), QString("已关闭"));
    QVERIFY(has_button("▶️ 启动防护"));
  }

  void shows_the_newest_fifty_and_clearing_keeps_the_file() {
    // 120 is well over the 50 lines the page shows, which tells the count of detections apart from
    // the lines on view. The files are there before start(), so the first walk meets them.
    for (int i = 1; i <= 120; ++i) box_->write("home/Downloads/worm" + std::to_string(i) + ".exe");
    start(true);
    QVERIFY(detections_reach(120));
    host_->show(PageId::protection);
    const auto newest = protection().newest_entries(50);
    QCOMPARE(label("protection_statistics")->text(),
             statistics(120, QString::fromStdString(newest.back().time)));
    QString expected;
    for (const ProtectionLogEntry& e : newest) {
      expected += QString::fromStdString("[" + e.time + "] " + e.path.string() + " - 检测到威胁\n");
    }
    QCOMPARE(log_text(), expected);
    QCOMPARE(log_text().count('\n'), 50);
    // Entries run from oldest to newest: the last 50 of 120 begin at index 120 - 50 = 70, and
    // back() is the latest.
    QCOMPARE(QString::fromStdString(newest.front().path.string()),
             QString::fromStdString(protection().newest_entries(120)[70].path.string()));

    // The scripted answer is no, so the text and the count must both stay as they were.
    dialogs_->answers = {false};
    press("🗑️ 清除日志");
    QCOMPARE(dialogs_->calls.back().kind, QString("question"));
    QCOMPARE(dialogs_->calls.back().title, QString("确认"));
    QCOMPARE(dialogs_->calls.back().text, QString("确定要清除防护日志吗？"));
    QCOMPARE(log_text(), expected);
    QCOMPARE(protection().detection_count(), 120u);

    dialogs_->answers = {true};
    press("🗑️ 清除日志");
    QCOMPARE(log_text(), QString());
    QCOMPARE(protection().detection_count(), 0u);
    // Clearing empties the text box and the memory but does not redraw the statistics. They keep
    // 120 and the old time until the page is shown again below.
    QCOMPARE(label("protection_statistics")->text(),
             statistics(120, QString::fromStdString(newest.back().time)));
    const std::string log =
        testing::read_text(box_->path() / "home/.quillosecurity/protection.log");
    QCOMPARE(std::count(log.begin(), log.end(), '\n'), 120);
    host_->show(PageId::protection);
    QCOMPARE(label("protection_statistics")->text(), statistics(0, "无"));
  }

  void new_detections_show_only_after_refresh() {
    start(true);
    host_->show(PageId::protection);
    QCOMPARE(log_text(), QString());
    // The worker is in its pause; a new start makes it walk again at once.
    protection().stop_monitoring();
    // Written while protection is off, so the detection comes from the run started next.
    box_->write("home/Desktop/trojan.exe");
    QVERIFY(protection().start_monitoring().success);
    QVERIFY(detections_reach(1));
    // The engine has counted the threat, but the page's text waits for the refresh button.
    QCOMPARE(log_text(), QString());
    press("🔄 刷新日志");
    const QString file = path_for_display(fs::path("home") / "Desktop" / "trojan.exe");
    // Only the end is compared, as the line begins with a time and the sandbox's own path.
    QVERIFY2(log_text().endsWith(file + " - 检测到威胁\n"), qPrintable(log_text()));
  }
};

QTEST_MAIN(ProtectionPageGuiTest)
#include "protection_page_gui_test.moc"
