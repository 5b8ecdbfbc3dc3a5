// The quarantine page offscreen, with scripted dialogs.
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

#include "app/guarded_application.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "quarantine/quarantine_page.h"
#include "quarantine/quarantine_system.h"
#include "support/gui_helpers.h"
#include "support/page_host.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

// Each slot runs on a new sandbox: init() makes it, start() sets up the vault and the page on it,
// and press() drives the page through its button labels. Results are read from three sides: the
// table, the dialogs recorded, and the vault itself.
class QuarantinePageGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  // Shared with host_ and fetched in start(). Tests put their answers in before a press and read
  // the recorded calls after it.
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::unique_ptr<testing::PageHost> host_;
  std::unique_ptr<QuarantineSystem> vault_;
  std::unique_ptr<QuarantinePage> page_;

  // The page on its own vault, with an index file written first when given.
  void start(const std::string& index_json = {}) {
    // Written before the vault below is constructed, because the constructor is what loads the
    // index.
    if (!index_json.empty())
      box_->write("home/.quillosecurity/quarantine/quarantine.json", index_json);
    host_ = std::make_unique<testing::PageHost>(*box_);
    dialogs_ = host_->dialogs;
    testing::CaptureFd quiet;
    vault_ = std::make_unique<QuarantineSystem>(host_->folders.data_folder);
    page_ = std::make_unique<QuarantinePage>(host_->services(), *vault_);
    // The callback reaches page_ through this, so page_ has to be in place before the host shows
    // the page.
    host_->add_page(PageId::quarantine, [this](QVBoxLayout* layout) { page_->build(layout); });
  }
  // Quarantines files named after their threat texts, then shows the page.
  void fill(std::initializer_list<const char*> names, std::size_t bytes = 10) {
    for (const char* name : names) {
      const fs::path file = box_->write(std::string("files/") + name, std::string(bytes, 'x'));
      QVERIFY(vault_->quarantine_file(file, name).success);
    }
    // Shown last on purpose: the statistics are taken when the page is built, so files quarantined
    // after this call would not be counted in them.
    host_->show(PageId::quarantine);
  }
  QTableWidget* table() { return page_->quarantine_tree; }
  // Row and column must hold an item; item() gives null for an empty cell or one out of range.
  QString cell(int row, int column) { return table()->item(row, column)->text(); }
  void select_rows(std::initializer_list<int> rows) {
    // Select adds to what is already selected, so the old selection goes first. The Rows flag
    // widens the index in column 0 to its whole row.
    table()->clearSelection();
    for (int r : rows) {
      table()->selectionModel()->select(table()->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  void press(const QString& text) { testing::press_button(host_->content_area.get(), text); }
  // Asks the vault rather than the table, so a test can tell a changed record list from a redrawn
  // page.
  QStringList threats_left() {
    QStringList t;
    for (const auto& s : vault_->get_quarantine_info().threats) {
      t << QString::fromStdString(s);
    }
    return t;
  }
  QString statistics() {
    return host_->content_area.get()->findChild<QLabel*>("quarantine_statistics")->text();
  }

 private slots:
  void init() { box_ = std::make_unique<testing::Sandbox>(); }
  // Taken down in reverse of start(): the page refers to the vault, and both work on folders that
  // the sandbox provides.
  void cleanup() {
    page_.reset();
    vault_.reset();
    host_.reset();
    box_.reset();
  }

  void empty_vault_shows_zeroes_and_clear_says_so() {
    start();
    host_->show(PageId::quarantine);
    // The leading newline, the last newline and the eight spaces after it belong to the label's
    // text and are compared too.
    QCOMPARE(statistics(),
             QString("\n隔离文件总数: 0个\n隔离文件大小: 0KB\n威胁类型: 无\n        "));
    QCOMPARE(table()->rowCount(), 0);
    QCOMPARE(table()->horizontalHeaderItem(1)->text(), QString("原始路径"));
    press("🗑️ 清空隔离区");
    // With nothing to clear the page asks no question, so no scripted answer is needed here.
    QCOMPARE(dialogs_->kinds(), QStringList({"info"}));
    QCOMPARE(dialogs_->calls[0].title, QString("提示"));
    QCOMPARE(dialogs_->calls[0].text, QString("隔离区已为空"));
  }

  void rows_sizes_and_statistics() {
    start();
    // Sizes in the rows are cut down to whole KB: 1023 bytes show as 0KB and 2048 as 2KB. The
    // total is added in bytes first: 1023 + 2048 = 3071, and c.exe brings the rest to 3072, hence
    // 3KB.
    const fs::path small = box_->write("files/small.exe", std::string(1023, 's'));
    const fs::path big = box_->write("files/big.exe", std::string(2048, 'b'));
    QVERIFY(vault_->quarantine_file(small, "t1").success);
    QVERIFY(vault_->quarantine_file(big, "t2").success);
    QVERIFY(vault_->quarantine_file(box_->write("files/c.exe"), "t1").success);
    host_->show(PageId::quarantine);
    QCOMPARE(table()->rowCount(), 3);
    QCOMPARE(cell(0, 0), QString("1"));
    QCOMPARE(cell(0, 1), QString::fromStdString(small.string()));
    QCOMPARE(cell(0, 4), QString("0KB"));
    QCOMPARE(cell(1, 4), QString("2KB"));
    QCOMPARE(cell(2, 5), QString("隔离中"));
    // Two records carry t1, yet the threat list names it once.
    QCOMPARE(statistics(),
             QString("\n隔离文件总数: 3个\n隔离文件大小: 3KB\n威胁类型: t1, t2\n        "));
  }

  void restore_goes_on_after_a_failure() {
    start();
    fill({"a", "b", "c"});
    // Restored directly through the vault, so the table learns of it only with the refresh that
    // follows.
    QVERIFY(vault_->restore_file(1).success);
    press("🔄 刷新列表");
    QCOMPARE(cell(1, 5), QString("已恢复"));
    press("🔄 恢复选中");
    QCOMPARE(dialogs_->kinds(), QStringList({"warning"}));
    QCOMPARE(dialogs_->calls[0].text, QString("请先选择要恢复的文件"));
    dialogs_->calls.clear();
    select_rows({0, 1, 2});
    press("🔄 恢复选中");
    // One box for each selected row in order: a is restored, b was restored already and gives the
    // error, c is still handled after it.
    QCOMPARE(dialogs_->kinds(), QStringList({"info", "error", "info"}));
    QCOMPARE(dialogs_->calls[0].text, QString("已恢复: a"));
    QCOMPARE(dialogs_->calls[1].text, QString("文件已恢复"));
    // Counts a and c; b was not restored by the page.
    QCOMPARE(host_->stats.threats_removed, 2);
    for (int r = 0; r < 3; ++r) QCOMPARE(cell(r, 5), QString("已恢复"));
    // The statistics keep the values of the page's build.
    QVERIFY(statistics().contains("隔离文件总数: 3个"));
  }

  void delete_takes_indices_from_the_back() {
    start();
    fill({"r1", "r2", "r3", "r4", "r5"});
    // A refused question has to leave all five records in place.
    dialogs_->answers = {false};
    select_rows({1, 4});
    press("🗑️ 删除选中");
    QCOMPARE(dialogs_->calls.at(0).text, QString("确定要永久删除选中的 2 个文件吗？"));
    QCOMPARE(threats_left().size(), 5);
    dialogs_->calls.clear();
    dialogs_->answers = {true};
    // Index 4 has to go before index 1. Taking 1 first would leave r1, r3, r4, r5, and index 4
    // would then be out of range.
    select_rows({1, 4});
    press("🗑️ 删除选中");
    QCOMPARE(threats_left(), QStringList({"r1", "r3", "r4"}));
    QCOMPARE(dialogs_->kinds(), QStringList({"question", "info"}));
    QCOMPARE(dialogs_->calls[1].text, QString("已删除 2 个文件"));
    QCOMPARE(table()->rowCount(), 3);
  }

  void delete_stops_at_the_first_failure() {
    // The middle record's vault path is a folder in the vault: the vault cannot remove it.
    const fs::path outside = box_->write("elsewhere/keep.txt", "keep");
    const fs::path stuck = box_->make_folder("home/.quillosecurity/quarantine/stuck");
    // Written through JSON: a Windows path's backslashes need escaping.
    start(dump_json(Json::array({{{"original_path", "/x/a"},
                                  {"quarantine_path", utf8_text(outside)},
                                  {"threat_info", "outside"}},
                                 {{"original_path", "/x/b"},
                                  {"quarantine_path", utf8_text(stuck)},
                                  {"threat_info", "stuck"}}})));
    // Joins the two records from the index file as row 2, which makes it the first one deleted.
    fill({"last"});
    dialogs_->answers = {true};
    select_rows({0, 1, 2});
    press("🗑️ 删除选中");
    // From the back: last is deleted, stuck fails and ends the run, and outside at row 0 is never
    // reached. The closing box therefore counts 1.
    QCOMPARE(dialogs_->kinds(), QStringList({"question", "error", "info"}));
    QVERIFY(dialogs_->calls[1].text.startsWith("删除失败: "));
    QCOMPARE(dialogs_->calls[2].text, QString("已删除 1 个文件"));
    QCOMPARE(threats_left(), QStringList({"outside", "stuck"}));
    QCOMPARE(table()->rowCount(), 2);
    QCOMPARE(fs::exists(outside), true);

    // A first attempt that fails: one error box, no success, the table as it was.
    dialogs_->calls.clear();
    dialogs_->answers = {true};
    select_rows({1});
    press("🗑️ 删除选中");
    QCOMPARE(dialogs_->kinds(), QStringList({"question", "error"}));
    QCOMPARE(table()->rowCount(), 2);

    // A record of a file outside the vault leaves the list; the file stays.
    dialogs_->calls.clear();
    dialogs_->answers = {true};
    select_rows({0});
    press("🗑️ 删除选中");
    QCOMPARE(dialogs_->kinds(), QStringList({"question", "info"}));
    // The message names the file that was left on disk, since the record's removal alone would
    // suggest it was deleted.
    QCOMPARE(dialogs_->calls[1].text,
             "已删除 1 个文件\n已从隔离区索引中移除记录（其文件不在隔离区内，未删除该文件）: " +
                 QString::fromStdString(utf8_text(outside)));
    QCOMPARE(threats_left(), QStringList({"stuck"}));
    QCOMPARE(testing::read_text(outside), std::string("keep"));
  }

  void clearing_restored_records_leaves_their_files() {
    start();
    fill({"a", "b"});
    QVERIFY(vault_->restore_file(0).success);
    QVERIFY(vault_->restore_file(1).success);
    dialogs_->answers = {true};
    press("🗑️ 清空隔离区");
    // Restored records count in the question as well, although their files are no longer in the
    // vault.
    QCOMPARE(dialogs_->calls.at(0).text, QString("确定要清空隔离区吗？这将永久删除 2 个文件。"));
    QCOMPARE(dialogs_->calls.at(1).text, QString("隔离区已清空"));
    QCOMPARE(vault_->size(), std::size_t{0});
    QVERIFY(fs::exists(box_->path() / "files/a"));
    QVERIFY(fs::exists(box_->path() / "files/b"));
    QCOMPARE(table()->rowCount(), 0);
  }
};

// Widgets need an application object, so app is made before the test and outlives it.
int main(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  QuarantinePageGuiTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "quarantine_page_gui_test.moc"
