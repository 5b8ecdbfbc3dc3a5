// The monitor page and the diagnosis dialog offscreen, on fake metrics.
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <memory>

#include "app/guarded_application.h"
#include "monitor/diagnosis_dialog.h"
#include "monitor/monitor_page.h"
#include "monitor/system_monitor.h"
#include "platform/line_end.h"
#include "platform/native.h"
#include "platform/qt/qt_paths.h"
#include "protection/realtime_protection.h"
#include "quarantine/quarantine_system.h"
#include "scan/virus_database.h"
#include "support/fake_metrics.h"
#include "support/gui_helpers.h"
#include "support/page_host.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

// Checks the monitor page, its report and the diagnosis dialog against the figures that init()
// puts into the fake metrics. start() runs a SystemMonitor on them and registers the page; the
// page's labels show a snapshot, while its text is redrawn by a timer from what the sampler has
// gathered, so tests wait for the sampler before they look at it. The dialog gets its figures
// through callbacks on the monitor and on engines that open_diagnosis() makes.
class MonitorPageGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::shared_ptr<testing::FakeMetrics> metrics_;
  std::unique_ptr<testing::PageHost> host_;
  std::unique_ptr<SystemMonitor> monitor_;
  std::unique_ptr<MonitorPage> page_;
  std::unique_ptr<VirusDatabase> db_;
  std::unique_ptr<QuarantineSystem> vault_;
  std::unique_ptr<RealTimeProtection> protection_;

  // The page on a sampler of the fake metrics, started as at a start of the program.
  void start() {
    host_ = std::make_unique<testing::PageHost>(*box_);
    host_->dialogs = dialogs_;
    SystemMonitorOptions options;
    options.metrics = metrics_;
    options.system_drive = host_->folders.system_drive;
    monitor_ = std::make_unique<SystemMonitor>(std::move(options));
    (void)monitor_->start_monitoring(2);
    page_ = std::make_unique<MonitorPage>(host_->services(), *monitor_);
    host_->add_page(PageId::monitor, [this](QVBoxLayout* layout) { page_->build(layout); });
  }
  // A diagnosis window on the engines the program has at a start, protection not running.
  QWidget* open_diagnosis() {
    // The engines are made for the first window and shared by later ones in the same test. What
    // they print while loading is captured.
    if (!db_) {
      testing::CaptureFd quiet;
      db_ = std::make_unique<VirusDatabase>(host_->folders.data_folder);
      vault_ = std::make_unique<QuarantineSystem>(host_->folders.data_folder);
      // Protection is built on a reference to the database, so cleanup() has to drop it before
      // db_.
      protection_ = std::make_unique<RealTimeProtection>(
          *db_, RealTimeProtectionOptions::for_folders(host_->folders));
    }
    DiagnosisSources sources;
    // The sources are functions and not values, so a diagnosis can ask for the state at the time
    // it runs.
    sources.system_info = [this] { return monitor_->get_system_info(); };
    sources.security = [this] {
      // The signature count is the hashes plus the patterns; the diagnosis below expects 8 from a
      // fresh database.
      return SecurityState{db_->signatures().md5.size() + db_->signatures().patterns.size(),
                           protection_->is_monitoring(), vault_->get_quarantine_info().total_files};
    };
    // A bare pointer into the monitor, so monitor_ must stay until the dialog is gone.
    sources.metrics = &monitor_->metrics();
    // The content area is the dialog's Qt parent and deletes it, so the tests do not.
    auto* dialog = new DiagnosisDialog(std::move(sources), host_->content_area.get());
    dialog->show();
    return dialog;
  }
  int active_timers() {
    int count = 0;
    // The search goes through all levels below the content area, and isActive() adds 1 or 0.
    // Timers of a page that was taken down are gone or stopped and do not count.
    for (QTimer* t : host_->content_area.get()->findChildren<QTimer*>()) count += t->isActive();
    return count;
  }
  QString display() { return page_->monitor_text->toPlainText(); }
  // Two diagnosis windows have buttons with the same text, so a test names the window it means;
  // without one the whole content area is searched.
  void press(const QString& text, QWidget* area = nullptr) {
    testing::press_button(area ? area : host_->content_area.get(), text);
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    dialogs_ = std::make_shared<testing::ScriptedDialogs>();
    metrics_ = std::make_shared<testing::FakeMetrics>();
    // The CD drive gets no usage figures below, and the disk check of the diagnosis is expected to
    // list the other two alone.
    metrics_->partition_list = {{"/dev/sda1", "/", "ext4"},
                                {"/dev/sr0", "/cdrom", "iso9660"},
                                {"/dev/sdb1", "/data", "xfs"}};
    // A shift by 30 makes gigabytes. The 80 and 90 percent are chosen so that the diagnosis calls
    // one disk a warning and the other a danger.
    metrics_->usage.emplace("/", DiskUsage{100ULL << 30, 80ULL << 30, 20ULL << 30, 80.0});
    metrics_->usage.emplace("/data", DiskUsage{10ULL << 30, 9ULL << 30, 1ULL << 30, 90.0});
    // The diagnosis is expected to name three of these in lower case and to pass over bash, so the
    // capitals must not hide a match.
    metrics_->process_rows = {{11, "CoinMiner.exe", 40.0, 1.0},
                              {12, "bash", 1.0, 0.5},
                              {13, "AntiVirus.exe", 2.0, 3.0},
                              {14, "hackminer.exe", 0.0, 0.1}};
    // The first two are bytes sent and received, 1 MB and 3 MB, as the end of the page's text
    // shows them.
    metrics_->network_totals = {1048576, 3 * 1048576, 10, 20};
  }
  void cleanup() {
    page_.reset();
    // The sampler is stopped while everything it may use still exists; monitor_ itself goes after
    // the host, since the page's builder and the dialogs refer to it. The check covers a test that
    // ended before start() made one.
    if (monitor_) monitor_->shutdown();
    protection_.reset();
    vault_.reset();
    db_.reset();
    host_.reset();
    monitor_.reset();
    box_.reset();
  }

  void page_shows_the_snapshot_and_keeps_one_timer() {
    start();
    host_->show(PageId::monitor);
    QStringList labels;
    for (QLabel* l : host_->content_area.get()->findChildren<QLabel*>()) labels << l->text();
    QVERIFY(labels.contains("💻 CPU信息") && labels.contains("💾 内存信息") &&
            labels.contains("💿 磁盘信息"));
    QVERIFY(labels.contains(QString("\n物理核心: 4核\n逻辑核心: 8核\n当前频率: 2400.0MHz\n"
                                    "使用率: 0.0%\n") +
                            QString(12, ' ')));
    QVERIFY(
        labels.contains(QString("\n/dev/sdb1 (/data)\n总空间: 10GB\n已使用: 9GB\n可用空间: 1GB\n"
                                "使用率: 90.0%\n") +
                        QString(16, ' ')));
    QCOMPARE(active_timers(), 1);
    // A refresh that started a timer of its own would leave six running after five presses.
    for (int i = 0; i < 5; ++i) press("🔄 刷新监控");
    QCOMPARE(active_timers(), 1);
    // Another page takes the place of this one, and its redraw has to stop with it.
    host_->show(PageId::scan);
    QCOMPARE(active_timers(), 0);
    // Showing the page twice in a row builds it anew and must still leave a single timer.
    host_->show(PageId::monitor);
    host_->show(PageId::monitor);
    QCOMPARE(active_timers(), 1);

    // After the sampler's first cycle the redraw shows its samples.
    QTRY_VERIFY_WITH_TIMEOUT(!monitor_->get_monitor_data().cpu.empty(), 10000);
    // Having samples is not enough: the text changes at the next redraw, so it gets a wait of its
    // own.
    QTRY_VERIFY_WITH_TIMEOUT(display().startsWith("💻 CPU使用率: 25.0%\n"), 10000);
    QCOMPARE(active_timers(), 1);
    // The columns are padded to 20, 10, 10 and 10 characters with one space between them: the name
    // has 13 letters, so 7 spaces of padding and the separator follow.
    QVERIFY(display().contains("CoinMiner.exe        11         40.0       1.0       \n"));
    QVERIFY(display().endsWith("🌐 网络统计:\n上传: 1.00 MB\n下载: 3.00 MB\n"));
  }

  void report_is_written_into_the_home_folder() {
    start();
    host_->show(PageId::monitor);
    // Without this wait the report could be made before the sampler has any processes to list.
    QTRY_VERIFY_WITH_TIMEOUT(!monitor_->get_monitor_data().processes.empty(), 10000);
    press("📋 生成报告");
    QCOMPARE(dialogs_->kinds(), QStringList({"info"}));
    QCOMPARE(dialogs_->calls[0].title, QString("成功"));
    const QString text = dialogs_->calls[0].text;
    // The name is text on every platform: Windows must not read it in its ANSI code page.
    QVERIFY2(text.startsWith("监控报告已生成:\n" +
                             path_for_display(box_->path() / "home" / utf8_path("系统监控报告_"))),
             qPrintable(text));
    // The full file name is not known to the test, so it is read from the message behind the
    // heading.
    const std::filesystem::path file = path_from_qt(text.mid(QString("监控报告已生成:\n").size()));
    // Lines end with the platform's line break (CR LF on Windows).
    QVERIFY(testing::read_text(file).rfind(std::string(50, '=') + std::string(LINE_END), 0) == 0);
    const std::string report = testing::read_lf_text(file);
    // rfind with position 0 looks at the very beginning and nowhere else, so it tests what the
    // text starts with.
    QVERIFY(report.rfind(std::string(50, '=') + "\nQuillo安全卫士 - 系统监控报告\n生成时间: ", 0) ==
            0);
    QVERIFY(report.find("\n系统信息:\n  platform: Linux\n  version: 6.1.0-test\n") !=
            std::string::npos);
    QVERIFY(report.find("\n进程信息:\n  CoinMiner.exe (PID: 11) - CPU: 40.0%, 内存: 1.0%\n") !=
            std::string::npos);
    QVERIFY(report.rfind("\xEF\xBB\xBF", 0) != 0);  // no byte-order mark

    // A home that cannot be written shows the error box.
    fs::remove_all(box_->path() / "home");
    // A plain file in the folder's place makes writing fail for any user, whereas removed
    // permissions would not stop root.
    box_->write("home", "a file where the home folder should be");
    press("📋 生成报告");
    QCOMPARE(dialogs_->calls.back().kind, QString("error"));
    QVERIFY(dialogs_->calls.back().text.startsWith("生成报告失败: "));
  }

  void each_diagnosis_window_has_its_own_result() {
    start();

    auto* first = static_cast<DiagnosisDialog*>(open_diagnosis());
    auto* second = static_cast<DiagnosisDialog*>(open_diagnosis());
    QCOMPARE(first->windowTitle(), QString("系统诊断"));
    QCOMPARE(first->size(), QSize(600, 500));
    // The windows are not modal, so two can be open and used side by side.
    QVERIFY(!first->isModal());
    press("▶️ 开始诊断", first);
    const QString rule(50, '=');
    // The text follows from the figures in init() and a program at its start: no quarantined
    // files, protection off, and three suspicious processes out of four.
    const QString expected =
        "开始系统诊断...\n" + rule +
        "\n\n"
        "1. 系统信息检查:\n  系统: Linux 6.1.0-test\n  CPU: 8逻辑核心\n  内存: 16GB\n  ✅ "
        "系统信息正常\n\n"
        "2. 安全检查:\n  病毒库特征: 8条\n  实时防护: 已关闭\n  隔离文件: 0个\n  ✅ 安全检查完成\n\n"
        "3. 磁盘空间检查:\n  /dev/sda1: 80.0% (警告)\n  /dev/sdb1: 90.0% (危险)\n  ✅ "
        "磁盘检查完成\n\n"
        "4. 进程检查:\n  可疑进程: coinminer.exe\n  可疑进程: antivirus.exe\n  可疑进程: "
        "hackminer.exe\n"
        "  ⚠️ 发现3个可疑进程\n\n" +
        rule + "\n系统诊断完成！\n";
    QCOMPARE(first->result_text->toPlainText(), expected);
    // The run in the first window must not write into the second.
    QCOMPARE(second->result_text->toPlainText(), QString());
    press("▶️ 开始诊断", first);
    QCOMPARE(first->result_text->toPlainText(), expected);  // cleared, then written anew

    // The process list is replaced after both windows were opened, so the second can find nothing
    // suspicious only by asking the metrics when its button is pressed.
    metrics_->process_rows = {{12, "bash", 1.0, 0.5}};
    press("▶️ 开始诊断", second);
    QVERIFY(second->result_text->toPlainText().contains("4. 进程检查:\n  ✅ 未发现可疑进程\n\n"));
  }
};

QTEST_MAIN(MonitorPageGuiTest)
#include "monitor_page_gui_test.moc"
