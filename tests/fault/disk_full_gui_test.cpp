// The two writers that live in the pages, on a disk that is really full: the monitor report
// into the home folder and the export of a log file. Each shows its error box, leaves every
// earlier file byte-identical and no partial or temporary file, and works once there is room.
#include <QTest>

#include <memory>

#include "app/security_guard_ui.h"
#include "fault/tiny_volume.h"
#include "logs_help/logs_page.h"
#include "protection/realtime_protection.h"
#include "support/app_start.h"
#include "support/fake_metrics.h"
#include "support/gui_helpers.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

class DiskFullGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::unique_ptr<testing::TinyVolume> volume_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::unique_ptr<SecurityGuardUIWithSettings> app_;

  // Mounts the tiny volume on a folder of the sandbox; false when the machine cannot.
  bool mount(const fs::path& relative) {
    volume_ = std::make_unique<testing::TinyVolume>(box_->path() / relative, 64);
    return volume_->mounted();
  }
  QByteArray why_not_mounted() const {
    return QByteArray("cannot mount a tmpfs here (") + volume_->why_not().c_str() +
           "; needs CAP_SYS_ADMIN): the disk-full cases are not tried";
  }
  void start() {
    app_ = testing::start_app(*box_, dialogs_, std::make_shared<testing::ScriptedShell>(),
                              std::make_shared<testing::FakeMetrics>());
    app_->realtime_protection->stop_monitoring();
  }
  void press(const QString& text) { testing::press_button(app_->content_area, text); }
  static QString qt(const fs::path& p) { return QString::fromStdString(p.string()); }

 private slots:
  void initTestCase() {
    // Before any worker thread exists, so that every later one shares the test's mounts.
    (void)testing::enter_private_mount_namespace();
  }
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    dialogs_ = std::make_shared<testing::ScriptedDialogs>();
  }
  void cleanup() {
    app_.reset();
    volume_.reset();
    box_.reset();
  }

  void report_into_a_full_home_folder() {
    if (!mount("home")) QSKIP(why_not_mounted().constData());
    start();
    app_->show_monitor_page();
    QCOMPARE(volume_->fill(), std::uintmax_t{0});
    const auto before = testing::tree_snapshot(volume_->path(), volume_->filler());

    press("📋 生成报告");
    QCOMPARE(dialogs_->kinds(), QStringList({"error"}));
    QCOMPARE(dialogs_->calls[0].title, QString("错误"));
    QCOMPARE(dialogs_->calls[0].text, QString("生成报告失败: No space left on device"));
    QCOMPARE(testing::snapshot_changes(before,
                                       testing::tree_snapshot(volume_->path(), volume_->filler())),
             std::string());

    volume_->drain();
    press("📋 生成报告");
    QCOMPARE(dialogs_->calls.back().kind, QString("info"));
    const QString head = "监控报告已生成:\n" + qt(volume_->path()) + "/系统监控报告_";
    QVERIFY2(dialogs_->calls.back().text.startsWith(head), qPrintable(dialogs_->calls.back().text));
    const QString written = dialogs_->calls.back().text.mid(QString("监控报告已生成:\n").size());
    const std::string report = testing::read_text(written.toStdString());
    QVERIFY(report.find("Quillo安全卫士 - 系统监控报告\n") != std::string::npos);
  }

  void export_onto_a_full_volume_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("earlier_export");
    QTest::addColumn<int>("room_pages");
    QTest::addColumn<int>("log_pages");
    // The copy stops half way, over an export the user made before.
    QTest::newRow("replacing an earlier export") << "mine.txt" << true << 2 << 6;
    // Not a byte fits: nothing may appear at the chosen name.
    QTest::newRow("new file") << "fresh.txt" << false << 0 << 1;
  }
  void export_onto_a_full_volume() {
    QFETCH(QString, target);
    QFETCH(bool, earlier_export);
    QFETCH(int, room_pages);
    QFETCH(int, log_pages);
    if (!mount("exports")) QSKIP(why_not_mounted().constData());
    start();
    app_->show_logs_page();
    std::string log;
    for (int line = 0; log.size() < static_cast<std::size_t>(log_pages) * volume_->page(); ++line) {
      log += "{\"n\": " + std::to_string(line) + "}\n";
    }
    const fs::path data = box_->path() / "home/.quillosecurity";
    box_->write("home/.quillosecurity/scan.log", log);
    const fs::path chosen = *volume_ / target.toStdString();
    if (earlier_export) box_->write(fs::path("exports") / chosen.filename(), "an earlier export\n");
    QCOMPARE(volume_->fill(room_pages), std::uintmax_t(room_pages) * volume_->page());
    const auto volume_before = testing::tree_snapshot(volume_->path(), volume_->filler());
    const auto data_before = testing::tree_snapshot(data);

    dialogs_->chosen = {qt(chosen)};
    press("💾 导出日志");
    QCOMPARE(dialogs_->kinds(), QStringList({"save", "error"}));
    QCOMPARE(dialogs_->calls[1].title, QString("错误"));
    QCOMPARE(dialogs_->calls[1].text, QString("导出失败: No space left on device"));
    QCOMPARE(testing::snapshot_changes(volume_before,
                                       testing::tree_snapshot(volume_->path(), volume_->filler())),
             std::string());
    QCOMPARE(testing::snapshot_changes(data_before, testing::tree_snapshot(data)), std::string());

    volume_->drain();
    dialogs_->chosen = {qt(chosen)};
    press("💾 导出日志");
    QCOMPARE(dialogs_->calls.back().kind, QString("info"));
    QCOMPARE(dialogs_->calls.back().text, "日志已导出到:\n" + qt(chosen));
    QCOMPARE(testing::read_text(chosen), log);
  }
};

QTEST_MAIN(DiskFullGuiTest)
#include "disk_full_gui_test.moc"
