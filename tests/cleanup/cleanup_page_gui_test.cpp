// The cleanup page offscreen, on sandbox folders, with scripted dialogs.
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

#include <fstream>
#include <memory>

#include "app/guarded_application.h"
#include "cleanup/cleanup_page.h"
#include "cleanup/cleanup_system.h"
#include "platform/qt/qt_paths.h"
#include "platform/time_format.h"
#include "settings/security_settings.h"
#include "support/gui_helpers.h"
#include "support/page_host.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

namespace {

const QString FRESH_HISTORY = "历史清理记录:\n• 总共清理空间: 0 KB\n• 上次清理: 无\n";
// The engine's clock runs this far ahead of the real one, so that the files a test makes
// have change and birth times (which no test can set back) older than any age it gives.
constexpr std::chrono::hours AHEAD{24 * 400};

// "  {path} ({bytes} 字节)": a removed file as the result area lists it.
QString listed(const fs::path& path, int bytes = 600) {
  return "  " + path_for_display(path) + " (" + QString::number(bytes) + " 字节)";
}

}  // namespace

class CleanupPageGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::unique_ptr<testing::PageHost> host_;
  std::unique_ptr<SecuritySettings> settings_;
  std::unique_ptr<CleanupSystem> cleanup_;
  std::unique_ptr<CleanupPage> page_;

  // The page on the sandbox's folders, which `adjust` may change first, and its settings.
  void start(const std::string& settings_json = {},
             const std::function<void(KnownFolders&)>& adjust = {}) {
    if (!settings_json.empty()) box_->write("home/.quillosecurity/settings.json", settings_json);
    host_ = std::make_unique<testing::PageHost>(*box_);
    host_->dialogs = dialogs_;
    if (adjust) adjust(host_->folders);
    const KnownFolders& folders = host_->folders;
    testing::CaptureFd quiet;
    settings_ = std::make_unique<SecuritySettings>(folders.data_folder);
    cleanup_ = std::make_unique<CleanupSystem>(
        CleanupSystem::default_targets(folders), Trash::for_folders(folders),
        [] { return system_now() + AHEAD; }, KeptFolders::of(folders));
    page_ = std::make_unique<CleanupPage>(host_->services(), *cleanup_, *settings_);
    host_->add_page(PageId::cleanup, [this](QVBoxLayout* layout) { page_->build(layout); });
    host_->show(PageId::cleanup);
  }
  // A file of `bytes` bytes last modified `days` days ago (the engine's clock).
  fs::path aged(const fs::path& relative, double days, std::size_t bytes = 600) {
    const fs::path path = box_->write(relative, std::string(bytes, 'x'));
    age(path, days);
    return path;
  }
  // Last read and written `days` days ago (the engine's clock).
  static void age(const fs::path& path, double days) {
    const auto when = std::chrono::system_clock::now() + AHEAD -
                      std::chrono::seconds(static_cast<long>(days * 86400));
    const std::int64_t t = std::chrono::system_clock::to_time_t(when);
    QVERIFY(testing::set_file_times(path, t, t));
  }
  CleanupPage& page() { return *page_; }
  QString text() { return page().cleanup_result_text->toPlainText(); }
  void press(const QString& label) { testing::press_button(host_->content_area.get(), label); }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    dialogs_ = std::make_shared<testing::ScriptedDialogs>();
  }
  void cleanup() {
    page_.reset();
    cleanup_.reset();
    settings_.reset();
    host_.reset();
    box_.reset();
  }

  void day_box_starts_at_the_setting_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("days");
    QTest::newRow("default") << "" << 7;
    QTest::newRow("twelve") << R"({"cleanup": {"clean_days": 12}})" << 12;
    QTest::newRow("above range") << R"({"cleanup": {"clean_days": 99}})" << 30;
    QTest::newRow("not a number") << R"({"cleanup": {"clean_days": "x"}})" << 7;
  }
  void day_box_starts_at_the_setting() {
    QFETCH(QString, settings);
    QFETCH(int, days);
    start(settings.toStdString());
    QCOMPARE(page().cleanup_days_box->value(), days);
    QCOMPARE(text(), FRESH_HISTORY);
    for (const char* label : {"🗑️ 清理临时文件", "🗂️ 清理缓存", "📋 清理日志",
                              "🚮 清空回收站", "⚡ 一键清理"}) {
      QVERIFY2(testing::find_button(host_->content_area.get(), label), label);
    }
  }

  void category_run_writes_its_lines_and_counts() {
    start();
    const fs::path old = aged("tmp_users/old.tmp", 8);
    const fs::path young = aged("tmp_users/young.tmp", 6);
    const fs::path two_days = aged("var_tmp/two_days.tmp", 2);
    press("🗑️ 清理临时文件");
    const QStringList lines = text().split('\n');
    QCOMPARE(lines.mid(0, 4),
             QStringList({"正在清理临时文件...", "清理完成！", "删除文件: 1个", "释放空间: 0KB"}));
    QVERIFY2(QRegularExpression(R"(^耗时: \d+\.\d秒$)").match(lines[4]).hasMatch(),
             qPrintable(lines[4]));
    // The removed files under the counts; the last line ends with a line break too.
    QCOMPARE(lines.mid(5), QStringList({"已删除的文件:", listed(old), ""}));
    QCOMPARE(host_->stats.total_cleaned, 600);
    QVERIFY(host_->stats.last_cleanup.has_value());
    QVERIFY(fs::exists(young) && fs::exists(two_days));

    // The day box decides: one day takes the two-day-old file too. (Wine renews a file's
    // access time when the first run opens it to look at it: the files are aged again.)
    age(young, 6);
    age(two_days, 2);
    page().cleanup_days_box->setValue(1);
    press("🗑️ 清理临时文件");
    QVERIFY2(text().contains("删除文件: 2个"), qPrintable(text()));
    QVERIFY(!fs::exists(young) && !fs::exists(two_days));

    host_->show(PageId::cleanup);
    QVERIFY(text().startsWith("历史清理记录:\n• 总共清理空间: 1 KB\n• 上次清理: 20"));
    QCOMPARE(page().cleanup_days_box->value(), 7);
  }

  void recycle_bin_asks_first_and_counts_only_the_time() {
    start({}, [](KnownFolders& folders) { folders = testing::with_test_trash(folders); });
    testing::put_in_trash(*box_, "x.txt", "x");
    const Trash trash = Trash::for_folders(host_->folders);
    QCOMPARE(trash.contents().files, 1);
    dialogs_->answers = {false};
    press("🚮 清空回收站");
    QCOMPARE(dialogs_->kinds(), QStringList({"question"}));
    QCOMPARE(dialogs_->calls[0].title, QString("确认"));
    QCOMPARE(dialogs_->calls[0].text, QString("确定要清空回收站吗？"));
    QCOMPARE(text(), FRESH_HISTORY);
    QCOMPARE(trash.contents().files, 1);

    dialogs_->answers = {true};
    press("🚮 清空回收站");
    QCOMPARE(text(), QString("正在清空回收站...\n回收站已清空\n"));
    QCOMPARE(trash.contents().files, 0);
    QCOMPARE(host_->stats.total_cleaned, 0);
    host_->show(PageId::cleanup);
    QVERIFY(text().startsWith("历史清理记录:\n• 总共清理空间: 0 KB\n• 上次清理: 20"));
  }

  void onekey_cleanup_shows_both_categories_and_the_total() {
    start();
    const fs::path a = aged("tmp_users/a.tmp", 8);
    const fs::path b = aged(host_->folders.browser_caches.back() / "p" / "cache2" / "b", 8);
    aged("var_log/c.log", 8);  // logs are not part of one-key cleanup
    page().cleanup_days_box->setValue(3);
    press("⚡ 一键清理");
    QCOMPARE(text(), FRESH_HISTORY);  // rebuilt at once, the run comes 500 ms later
    QCOMPARE(page().cleanup_days_box->value(), 7);
    QTRY_VERIFY_WITH_TIMEOUT(text().startsWith("开始一键清理..."), 5000);
    QCOMPARE(text(), QString("开始一键清理...\n一键清理完成！\n\n"
                             "临时文件: 删除1个文件，释放0KB\n"
                             "缓存文件: 删除1个文件，释放0KB\n\n"
                             "总计: 删除2个文件，释放1KB\n"
                             "已删除的文件:\n" +
                             listed(a) + "\n" + listed(b) + "\n"));
    QCOMPARE(host_->stats.total_cleaned, 1200);
    QVERIFY(fs::exists(box_->path() / "var_log/c.log"));
  }

  void two_quick_presses_give_two_runs() {
    start();
    aged("tmp_users/a.tmp", 8);
    press("⚡ 一键清理");
    press("⚡ 一键清理");
    // The second run's result replaces the first's; a busy machine may take a while.
    QTRY_COMPARE_WITH_TIMEOUT(text(),
                              QString("开始一键清理...\n一键清理完成！\n\n"
                                      "临时文件: 删除0个文件，释放0KB\n"
                                      "缓存文件: 删除0个文件，释放0KB\n\n"
                                      "总计: 删除0个文件，释放0KB\n"),
                              30000);
    QCOMPARE(host_->stats.total_cleaned, 600);
  }

  // TEMP set to the home folder: the page names the refused target, and nothing of the
  // user's is removed, by a category run or by one-key cleanup.
  void refused_target_is_named_and_its_files_kept() {
    start({}, [](KnownFolders& folders) { folders.temp = folders.home.string(); });
    const std::vector<fs::path> users = {aged("home/Documents/thesis.odt", 30),
                                         aged("home/.quillosecurity/settings.json", 30),
                                         aged("home/.quillosecurity/quarantine/1_a.pdf", 30)};
    const fs::path old_temp = aged("tmp_users/a.tmp", 8);
    const QString refused = "已跳过不安全的清理目标: " + to_qt(host_->folders.home.string()) +
                            "（是主目录或其上级目录）";

    press("🗑️ 清理临时文件");
    const QStringList lines = text().split('\n');
    QCOMPARE(lines.mid(0, 4),
             QStringList({"正在清理临时文件...", "清理完成！", "删除文件: 1个", "释放空间: 0KB"}));
    QCOMPARE(lines.mid(5), QStringList({refused, "已删除的文件:", listed(old_temp), ""}));
    QVERIFY(!fs::exists(old_temp));

    press("⚡ 一键清理");
    QTRY_VERIFY_WITH_TIMEOUT(text().startsWith("开始一键清理..."), 5000);
    QCOMPARE(text(),
             "开始一键清理...\n一键清理完成！\n\n"
             "临时文件: 删除0个文件，释放0KB\n" +
                 refused +
                 "\n缓存文件: 删除0个文件，释放0KB\n\n"
                 "总计: 删除0个文件，释放0KB\n");
    for (const fs::path& file : users)
      QVERIFY2(fs::exists(file), qPrintable(path_for_display(file)));
  }

  // The result lists the first 200 removed files and sends the user to the log for the
  // rest; a file a program holds open stays and is counted as in use.
  void the_result_lists_the_removed_files_and_counts_those_in_use() {
    start();
    std::vector<fs::path> old;
    for (int i = 0; i < 203; ++i) old.push_back(aged("var_tmp/f" + std::to_string(i), 8, 1));
    const fs::path held = aged("tmp_users/held.tmp", 8);
    std::ifstream holding(held);
    QVERIFY(holding.is_open());
    press("🗑️ 清理临时文件");
    const QStringList lines = text().split('\n');
    QCOMPARE(lines.mid(0, 3),
             QStringList({"正在清理临时文件...", "清理完成！", "删除文件: 203个"}));
    QCOMPARE(lines.mid(5, 2), QStringList({"正在使用，已跳过: 1个", "已删除的文件:"}));
    QCOMPARE(lines.size(), 7 + 200 + 2);
    QStringList shown = lines.mid(7, 200);
    QStringList expected;
    for (const fs::path& file : old) expected << listed(file, 1);
    for (const QString& line : shown) QVERIFY2(expected.contains(line), qPrintable(line));
    shown.removeDuplicates();
    QCOMPARE(shown.size(), 200);
    QCOMPARE(lines.mid(207), QStringList({"……另有3个文件，完整列表见 cleanup.log", ""}));
    QVERIFY(fs::exists(held));
  }

  void leaving_the_page_still_cleans_and_counts() {
    start();
    const fs::path old = aged("tmp_users/a.tmp", 8);
    page().onekey_cleanup();
    host_->show(PageId::scan);
    QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(old), 5000);
    QCOMPARE(host_->stats.total_cleaned, 600);
    QVERIFY(host_->stats.last_cleanup.has_value());
    QCOMPARE(host_->shown.back(), PageId::scan);
    QVERIFY(!page().cleanup_result_text);
  }
};

QTEST_MAIN(CleanupPageGuiTest)
#include "cleanup_page_gui_test.moc"
