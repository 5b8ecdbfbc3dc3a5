// The scan page and the custom-scan dialog, offscreen, with scripted dialogs and shell.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <fstream>
#include <memory>

#include "app/guarded_application.h"
#include "platform/digest.h"
#include "platform/native.h"
#include "platform/qt/qt_paths.h"
#include "platform/qt/ui_dispatch.h"
#include "quarantine/auto_quarantine.h"
#include "quarantine/quarantine_system.h"
#include "scan/custom_scan_dialog.h"
#include "scan/scan_engine.h"
#include "scan/scan_page.h"
#include "scan/scan_results_model.h"
#include "scan/virus_database.h"
#include "scan/yara_rules.h"
#include "support/gui_helpers.h"
#include "support/page_host.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

// Drives the real page, engine, database and vault through button clicks and direct calls, while
// dialogs and shell are scripted objects that record what they were asked. Qt Test calls init
// before each slot and cleanup after it, so no results or counters carry over between tests. A
// scan runs on the engine's worker and its completion is posted to this thread, which handles it
// while a QTRY macro turns the event loop. Tests therefore start a scan, wait for a counter in the
// host's stats to move, and then read the table and status.
class ScanPageGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  // Shared with the host: init takes both pointers from it, so a test scripts and reads the same
  // objects the page talks to. They are replaced by the next init, not reset in cleanup.
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::shared_ptr<testing::ScriptedShell> shell_;
  std::unique_ptr<testing::PageHost> host_;
  std::unique_ptr<VirusDatabase> db_;
  std::unique_ptr<ScanEngine> engine_;
  std::unique_ptr<QuarantineSystem> vault_;
  std::unique_ptr<ScanPage> page_;

  ScanPage& page() { return *page_; }
  QString status() { return page().scan_status_label->text(); }
  int progress() { return page().scan_progress->value(); }
  int rows() { return page().scan_tree->model()->rowCount(); }
  // Display text of a cell. Columns are 0 number, 1 path, 2 threat, 3 state, 4 time.
  QString cell(int row, int column) {
    return page().scan_tree->model()->index(row, column).data().toString();
  }
  QPushButton* button(const QString& text) {
    return testing::find_button(host_->content_area.get(), text);
  }
  // Replaces the selection. Each select call adds to the one before, as no Clear flag is given,
  // and Rows widens the index in column 0 to the whole row.
  void select_rows(std::initializer_list<int> wanted) {
    page().scan_tree->clearSelection();
    for (int r : wanted) {
      page().scan_tree->selectionModel()->select(
          page().scan_tree->model()->index(r, 0),
          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  // Runs a custom scan of the folder from the page and waits for its completion.
  void scan_and_wait(const fs::path& folder) {
    // Read before the start, so that the wait is for exactly one more completion: with 1 scan
    // counted so far, it ends at 2. The counter moves on this thread when the completion is
    // handled.
    const auto before = host_->stats.scans_today;
    page().start_custom_scan({folder});
    QTRY_VERIFY_WITH_TIMEOUT(host_->stats.scans_today == before + 1, 30000);
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    host_ = std::make_unique<testing::PageHost>(*box_);
    // A folder the tests never create, so a quick scan finds nothing there. Must be set before the
    // folders are copied into the engine's options below.
    host_->folders.system_temp = box_->path() / "none";
    dialogs_ = host_->dialogs;
    shell_ = host_->shell;
    // Swallows what is printed while the database and the other objects are set up; it lasts until
    // init returns.
    testing::CaptureFd quiet;
    db_ = std::make_unique<VirusDatabase>(host_->folders.data_folder);
    ScanEngineOptions options;
    options.folders = host_->folders;
    // The completion touches widgets, so it has to run on the UI thread and not on the worker.
    options.deliver = post_to_ui;
    engine_ = std::make_unique<ScanEngine>(*db_, std::move(options));
    vault_ = std::make_unique<QuarantineSystem>(host_->folders.data_folder);
    page_ = std::make_unique<ScanPage>(host_->services(), *engine_, *vault_);
    // The lambda reaches the page through this, so page_ must be set before the host runs it.
    host_->add_page(PageId::scan, [this](QVBoxLayout* layout) { page_->build(layout); });
    host_->show(PageId::scan);
  }
  void cleanup() {
    // First, while everything still exists: it waits for the worker, and a scan it cuts off
    // completes on this thread, calling back into the page.
    engine_->shutdown();
    // Users go before what they were given: the page before the engine and the vault, the engine
    // before the database. The sandbox goes last, as the others work in its folders.
    page_.reset();
    engine_.reset();
    vault_.reset();
    db_.reset();
    host_.reset();
    box_.reset();
  }

  // What a digest judged goes to quarantine at a scan's end while the setting is on, through
  // the vault; a name pattern waits for the user; with the setting off nothing moves.
  void signature_threats_are_quarantined_when_the_scan_ends() {
    const std::string content = "known bad bytes";
    // The star stands where a signature may give the file's size, so the digest alone decides.
    box_->write(host_->folders.data_folder / "signatures/feed.hdb",
                md5_hex(content) + ":*:Test.Known\n");
    {
      testing::CaptureFd quiet;
      // The database was loaded in init, before the signature file was written.
      QVERIFY(db_->reload());
    }
    const fs::path known = box_->write("scan/a.txt", content);
    // Its content matches no digest; only the name makes it a threat.
    const fs::path named = box_->write("scan/trojan.exe", "x");
    // Captured by reference, so flipping it between the two scans changes the setting on the same
    // page.
    bool on = false;
    std::size_t told = 0;
    AutoQuarantineOptions options;
    options.user_folders = {box_->path()};
    options.deliver = post_to_ui;
    // The page's two hooks refer to this object and to the locals above, while the page lives
    // until cleanup. No scan may complete after this slot has returned.
    AutoQuarantine mover(*vault_, std::move(options));
    page().auto_quarantine_on = [&on] { return on; };
    page().submit_auto_quarantine = [&](std::vector<AutoQuarantineCandidate> found,
                                        AutoQuarantine::Done done) {
      // Counts what the page offers, before the mover decides anything: 0 after the scan with the
      // setting off, 1 after the other, though both scans find two threats.
      told += found.size();
      mover.submit(std::move(found), std::move(done));
    };
    testing::CaptureFd out;
    scan_and_wait(box_->path() / "scan");
    QVERIFY(fs::exists(known));
    QCOMPARE(told, std::size_t{0});

    on = true;
    scan_and_wait(box_->path() / "scan");
    QCOMPARE(told, std::size_t{1});  // the name pattern waits for the user
    // The move follows the scan's completion and reports back through the UI thread, so both the
    // file and the counter have to be waited for. The rows are read only after that.
    QTRY_VERIFY(!fs::exists(known));
    QTRY_COMPARE(host_->stats.threats_removed, 1);
    QVERIFY(fs::exists(named));
    const QuarantineInfo info = vault_->get_quarantine_info();
    QCOMPARE(info.total_files, 1);
    QCOMPARE(info.threats, std::vector<std::string>{"已知病毒: Test.Known"});
    QCOMPARE(rows(), 2);
    for (int row = 0; row < 2; ++row) {
      // Row order is not assumed: the path tells which of the two rows should have changed.
      const bool is_known = cell(row, 1) == to_qt(utf8_text(known));
      QCOMPARE(cell(row, 3), QString(is_known ? "已隔离" : "待处理"));
    }
    const std::string printed = out.finish();
    QVERIFY2(printed.find("🔒 已自动隔离威胁: " + utf8_text(known) + " (已知病毒: Test.Known)") !=
                 std::string::npos,
             printed.c_str());
  }

  void page_starts_empty_and_ready() {
    QCOMPARE(status(), QString("就绪"));
    QCOMPARE(progress(), 0);
    QCOMPARE(rows(), 0);
    const QStringList headings = {"序号", "文件路径", "威胁类型", "状态", "时间"};
    const int widths[] = {150, 300, 150, 150, 150};
    for (int c = 0; c < 5; ++c) {
      QCOMPARE(page().scan_tree->model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
      QCOMPARE(page().scan_tree->columnWidth(c), widths[c]);
    }
    // A missing button gives a null pointer, which fails the check with the button's text as the
    // message.
    for (const char* text :
         {"🔍 快速扫描", "💿 全盘扫描", "📂 自定义扫描", "浏览", "🛑 停止扫描",
          "🗑️ 隔离选中", "🗂️ 打开所在目录", "🔄 清除结果"}) {
      QVERIFY2(button(text), text);
    }
  }

  void completion_fills_the_page_and_counts() {
    box_->write("tree/Temp/a.txt");
    box_->write("tree/worm.exe");
    box_->write("tree/clean.txt");
    QTest::mouseClick(button("🔍 快速扫描"), Qt::LeftButton);  // the home is empty: a quick scan
    QCOMPARE(status(), QString("正在快速扫描..."));
    QTRY_COMPARE(host_->stats.scans_today, 1);
    // Taken after the quick scan, so the difference below belongs to the tree alone.
    const auto threats_before = host_->stats.threats_found;
    scan_and_wait(box_->path() / "tree");
    QCOMPARE(progress(), 100);
    // Temp/a.txt is a threat by its path and worm.exe by its name, while clean.txt is only
    // counted: 3 files, 2 threats. The time varies, so just the text around it is compared.
    QVERIFY2(status().startsWith("扫描完成！扫描文件: 3, 发现威胁: 2, 耗时: "),
             qPrintable(status()));
    QVERIFY(status().endsWith("秒"));
    QCOMPARE(host_->stats.threats_found - threats_before, 2);
    QCOMPARE(rows(), 2);
    QCOMPARE(cell(0, 0), QString("1"));
    QCOMPARE(cell(1, 0), QString("2"));
    QCOMPARE(cell(0, 3), QString("待处理"));
    QCOMPARE(page().current_scan_results.size(), std::size_t{2});

    QTest::mouseClick(button("🔄 清除结果"), Qt::LeftButton);
    QCOMPARE(rows(), 0);
    QCOMPARE(status(), QString("就绪"));
    QCOMPARE(progress(), 0);
    QVERIFY(page().current_scan_results.empty());
  }

  void quarantine_goes_on_after_a_vanished_file() {
    // Every file below a Temp folder is a threat.
    for (const char* name : {"a.exe", "b.exe", "c.exe"})
      box_->write(std::string("tree/Temp/") + name, name);
    // A fourth threat that is never selected, to show that only selected rows are moved.
    box_->write("tree/Temp/keep.txt");
    scan_and_wait(box_->path() / "tree/Temp");
    QCOMPARE(rows(), 4);
    // Rows follow the listing order; find the three .exe rows and delete one file.
    std::vector<int> exe_rows;
    for (int r = 0; r < rows(); ++r) {
      if (cell(r, 1).endsWith(".exe")) exe_rows.push_back(r);
    }
    QCOMPARE(exe_rows.size(), std::size_t{3});
    // Removed after the scan, so its row is still in the table when the button is clicked.
    fs::remove(page().scan_tree->model()->index(exe_rows[1], 1).data().toString().toStdString());
    select_rows({exe_rows[0], exe_rows[1], exe_rows[2]});
    QTest::mouseClick(button("🗑️ 隔离选中"), Qt::LeftButton);
    // One error for the missing file, then one summary for the whole selection: 3 rows selected, 2
    // moved.
    QCOMPARE(dialogs_->kinds(), QStringList({"error", "info"}));
    QCOMPARE(dialogs_->calls[0].title, QString("错误"));
    QCOMPARE(dialogs_->calls[0].text, QString("文件不存在"));
    QCOMPARE(dialogs_->calls[1].title, QString("成功"));
    QCOMPARE(dialogs_->calls[1].text, QString("已隔离 2 个文件"));
    QCOMPARE(cell(exe_rows[0], 3), QString("已隔离"));
    QCOMPARE(cell(exe_rows[1], 3), QString("待处理"));
    QCOMPARE(cell(exe_rows[2], 3), QString("已隔离"));
    QCOMPARE(host_->stats.threats_removed, 2);
    QCOMPARE(vault_->size(), std::size_t{2});
    // The new state is written to the table's row only; the stored scan result keeps the state it
    // was found with.
    QCOMPARE(page().current_scan_results[static_cast<std::size_t>(exe_rows[0])].status,
             std::string("待处理"));

    dialogs_->calls.clear();
    // The file has already left this path, so the row now fails like a vanished one. The summary
    // still comes, with a count of 0.
    select_rows({exe_rows[0]});
    QTest::mouseClick(button("🗑️ 隔离选中"), Qt::LeftButton);
    QCOMPARE(dialogs_->kinds(), QStringList({"error", "info"}));
    QCOMPARE(dialogs_->calls[1].text, QString("已隔离 0 个文件"));
  }

  void name_that_is_not_text_is_quarantined_by_its_real_path() {
    QUILLO_QT_LINUX_ONLY("Windows names are UTF-16 and always convert to text");
    // These two bytes are not valid UTF-8, so the path cannot be rebuilt from the text in the
    // table.
    const fs::path odd = box_->write(std::string("tree/Temp/\xff\xfe.txt"), "odd");
    scan_and_wait(box_->path() / "tree");
    QCOMPARE(rows(), 1);
    select_rows({0});
    QTest::mouseClick(button("🗑️ 隔离选中"), Qt::LeftButton);
    // The vault refuses a path it cannot write into its index; it did find the file.
    QCOMPARE(dialogs_->calls.at(0).kind, QString("error"));
    // A path rebuilt from the shown text would have ended in "文件不存在" instead.
    QVERIFY2(dialogs_->calls.at(0).text.startsWith("隔离失败: "),
             qPrintable(dialogs_->calls.at(0).text));
    QVERIFY(fs::exists(odd));
  }

  // "ℹ️ 详情" and a double-click show what a verdict rests on: its kind, the signature and
  // the file it came from, and for a rule its metadata with the author.
  void details_show_what_a_verdict_rests_on() {
    // With no row selected the button warns and shows no details.
    QTest::mouseClick(button("ℹ️ 详情"), Qt::LeftButton);
    QCOMPARE(dialogs_->kinds(), QStringList({"warning"}));
    dialogs_->calls.clear();
    const std::string marked = "QUILLO-DETAILS-MARK listed";
    const fs::path signatures = host_->folders.data_folder / "signatures";
    const auto put = [&signatures](const char* name, const std::string& text) {
      fs::create_directories(signatures);
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the reload reads it.
      std::ofstream(signatures / name, std::ios::binary) << text;
    };
    // With the size given this time: the marked text has 26 bytes, so the line reads digest, 26,
    // name.
    put("test.hdb", md5_hex(marked) + ":" + std::to_string(marked.size()) + ":Listed.One\n");
    // Rules are tested only where YARA is available; otherwise the test ends after the digest's
    // details.
    if (yara_available()) {
      put("marks.yar",
          "rule Marked { meta: author = \"Q. Tester\" description = \"a test mark\" "
          "strings: $mark = \"QUILLO-DETAILS-MARK\" condition: $mark }\n");
    }
    {
      testing::CaptureFd quiet;
      QVERIFY(db_->reload());
    }
    box_->write("tree/listed.bin", marked);
    if (yara_available()) box_->write("tree/ruled.bin", "xx QUILLO-DETAILS-MARK xx");
    scan_and_wait(box_->path() / "tree");
    const auto row_of = [&](const char* name) {
      for (int r = 0; r < rows(); ++r) {
        if (cell(r, 1).endsWith(name)) return r;
      }
      return -1;
    };
    // This file also contains the rule's string, yet the digest's verdict is the one expected.
    select_rows({row_of("listed.bin")});
    QTest::mouseClick(button("ℹ️ 详情"), Qt::LeftButton);
    QCOMPARE(dialogs_->kinds(), QStringList({"info"}));
    QCOMPARE(dialogs_->calls[0].title, QString("威胁详情"));
    const QString listed = dialogs_->calls[0].text;
    QVERIFY2(listed.contains("判定: 已知病毒: Listed.One"), qPrintable(listed));
    QVERIFY2(listed.contains("类型: 摘要（哈希）"), qPrintable(listed));
    QVERIFY2(listed.contains("来源: test.hdb"), qPrintable(listed));
    if (!yara_available()) return;
    dialogs_->calls.clear();
    page().show_details(row_of("ruled.bin"));  // as a double-click does
    const QString ruled = dialogs_->calls.at(0).text;
    QVERIFY2(ruled.contains("类型: YARA规则"), qPrintable(ruled));
    QVERIFY2(ruled.contains("来源: marks.yar"), qPrintable(ruled));
    QVERIFY2(ruled.contains("作者: Q. Tester"), qPrintable(ruled));
    QVERIFY2(ruled.contains("描述: a test mark"), qPrintable(ruled));
    // The mark follows "xx ", which is 3 bytes, hence offset 3.
    QVERIFY2(ruled.contains("匹配的字符串: $mark（偏移 3）"), qPrintable(ruled));
  }

  void selection_is_required_and_open_folder_uses_the_first_row() {
    QTest::mouseClick(button("🗑️ 隔离选中"), Qt::LeftButton);
    QTest::mouseClick(button("🗂️ 打开所在目录"), Qt::LeftButton);
    QCOMPARE(dialogs_->kinds(), QStringList({"warning", "warning"}));
    QCOMPARE(dialogs_->calls[0].text, QString("请先选择要隔离的文件"));
    QCOMPARE(dialogs_->calls[1].text, QString("请先选择一个文件"));

    box_->write("tree/Temp/one.txt");
    box_->write("tree/Temp/two.txt");
    scan_and_wait(box_->path() / "tree");
    select_rows({1, 0});
    QTest::mouseClick(button("🗂️ 打开所在目录"), Qt::LeftButton);
    // Two rows were selected but one folder is opened. Both files share it, so the listing order
    // does not matter.
    QCOMPARE(shell_->folders, QStringList({path_for_display(box_->path() / "tree" / "Temp")}));
    // The folder itself remains, with the other file in it: it is the file's absence that gives
    // the error.
    fs::remove(cell(0, 1).toStdString());
    dialogs_->calls.clear();
    select_rows({0});
    QTest::mouseClick(button("🗂️ 打开所在目录"), Qt::LeftButton);
    QCOMPARE(dialogs_->kinds(), QStringList({"error"}));
    QCOMPARE(dialogs_->calls[0].text, QString("文件不存在"));
  }

  void full_scan_asks_first() {
    box_->write("drive/Temp/x.txt");
    // The scripted user's reply to the confirmation. On a no, neither the status nor the engine
    // may change.
    dialogs_->answers = {false};
    QTest::mouseClick(button("💿 全盘扫描"), Qt::LeftButton);
    QCOMPARE(dialogs_->calls.at(0).title, QString("确认"));
    QCOMPARE(dialogs_->calls.at(0).text, QString("全盘扫描可能需要较长时间，是否继续？"));
    QCOMPARE(status(), QString("就绪"));
    QVERIFY(!engine_->worker_running());
    dialogs_->answers = {true};
    QTest::mouseClick(button("💿 全盘扫描"), Qt::LeftButton);
    QCOMPARE(status(), QString("正在全盘扫描..."));
    QTRY_COMPARE(rows(), 1);
  }

  void stop_and_refusal_and_completion_on_another_page() {
    // Enough files to keep the scan running during the clicks below: with a 10 ms pause after
    // every 100th file, 5000 files take at least about half a second.
    for (int i = 0; i < 5000; ++i) box_->write("big/f" + std::to_string(i));
    page().start_custom_scan({box_->path() / "big"});
    QCOMPARE(status(), QString("正在自定义扫描..."));
    QTest::mouseClick(button("🔍 快速扫描"), Qt::LeftButton);
    // The refusal replaces the status text and sets the progress to 0, but the running scan goes
    // on.
    QCOMPARE(status(), QString("已有扫描在进行中"));
    QCOMPARE(progress(), 0);
    QTest::mouseClick(button("🛑 停止扫描"), Qt::LeftButton);
    QCOMPARE(status(), QString("扫描已停止"));
    // Stopping shows its own text at once; the partial result arrives later as a normal completion
    // and overwrites it.
    QTRY_VERIFY(status().startsWith("扫描完成！"));
    QVERIFY2(!status().contains("扫描文件: 5000,"), qPrintable(status()));
    // The stopped scan counts as one, the refused one not at all.
    QCOMPARE(host_->stats.scans_today, 1);

    // Started here, completed while the home page is shown: only the run's state changes.
    box_->write("big/Temp/t.txt");
    // The completion can be handled before the worker has ended, and until it has, the engine
    // would refuse the next scan.
    QTRY_VERIFY(!engine_->worker_running());
    page().start_custom_scan({box_->path() / "big/Temp"});
    host_->show(PageId::home);
    QTRY_COMPARE(host_->stats.scans_today, 2);
    QCOMPARE(page().current_scan_results.size(), std::size_t{1});
    QVERIFY(!page().is_shown());
    host_->show(PageId::scan);
    // The result is kept in current_scan_results, but the page comes back with an empty table and
    // its initial status.
    QCOMPARE(rows(), 0);
    QCOMPARE(status(), QString("就绪"));
  }

  void each_dialog_keeps_its_own_list() {
    box_->make_folder("home/Desktop");
    box_->make_folder("extra");
    box_->make_folder("typed");
    // Text in the page's path field becomes the last entry of a newly opened dialog.
    page().custom_scan_path->setText(QString::fromStdString((box_->path() / "typed").string()));
    page().custom_scan_dialog();
    // Turns null if the dialog is deleted, so the check below also proves that opening the second
    // left the first alive.
    QPointer<CustomScanDialog> first = page().last_dialog;
    page().custom_scan_dialog();
    QPointer<CustomScanDialog> second = page().last_dialog;
    QVERIFY(first && second && first != second);
    QCOMPARE(first->windowTitle(), QString("自定义扫描"));
    QCOMPARE(first->size(), QSize(500, 400));
    const std::vector<fs::path> defaults = {box_->path() / "home/Desktop", "/opt", "/usr",
                                            box_->path() / "typed"};
    std::vector<fs::path> expected;
    for (const auto& p : defaults) {
      // /opt and /usr depend on the machine, and the dialog lists only folders that exist.
      if (fs::is_directory(p)) expected.push_back(p);
    }
    QCOMPARE(first->paths(), expected);

    // The folder the scripted picker returns to add_path.
    dialogs_->chosen = {QString::fromStdString((box_->path() / "extra").string())};
    first->add_path();
    second->path_list()->setCurrentRow(0);
    second->remove_path();
    QCOMPARE(first->paths().size(), expected.size() + 1);
    QCOMPARE(first->paths().back(), box_->path() / "extra");
    QCOMPARE(second->paths().size(), expected.size() - 1);

    while (second->path_list()->count() > 0) {
      // remove_path takes the current row, so one is set in every round; each round shortens the
      // list by one until the loop ends.
      second->path_list()->setCurrentRow(0);
      second->remove_path();
    }
    second->start_scan();  // empty: nothing happens, the dialog stays
    QVERIFY(second->isVisible());
    QVERIFY(!engine_->worker_running());
  }
};

int main(int argc, char** argv) {
  // Widgets need an application object, so it is created before the test object and destroyed
  // after it.
  GuardedApplication app(argc, argv);
  ScanPageGuiTest test;
  // Returns the number of failed tests, so the process exits with 0 only when none failed.
  return QTest::qExec(&test, argc, argv);
}

#include "scan_page_gui_test.moc"
