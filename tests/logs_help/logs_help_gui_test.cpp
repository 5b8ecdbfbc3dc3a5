// The logs and help pages offscreen, with scripted dialogs and shell.
#include <QButtonGroup>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "app/guarded_application.h"
#include "logs_help/help_page.h"
#include "logs_help/logs_page.h"
#include "platform/log_tail.h"
#include "support/gui_helpers.h"
#include "support/page_host.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

// Clicks through the logs page and the help page and checks the text they show, the dialogs they
// raise, the links they open and what is left on disk. init() gives every test a fresh sandbox,
// dialog script and shell; start() then builds both pages on a PageHost and shows the logs page.
// Answers and save paths are laid into dialogs_ before the press that uses them, and
// dialogs_->calls keeps the record the checks read afterwards. A log written after start() shows
// once its type is chosen or the page is refreshed.
class LogsHelpGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::shared_ptr<testing::ScriptedShell> shell_;
  std::unique_ptr<testing::PageHost> host_;
  std::unique_ptr<LogsPage> logs_page_;
  std::unique_ptr<HelpPage> help_page_;

  // The two pages, the logs page shown.
  void start() {
    host_ = std::make_unique<testing::PageHost>(*box_);
    // The scripts are put on the host before services() is handed to the pages, so that the pages
    // work with them from their first call.
    host_->dialogs = dialogs_;
    host_->shell = shell_;
    logs_page_ = std::make_unique<LogsPage>(host_->services());
    help_page_ = std::make_unique<HelpPage>(host_->services());
    // The builder runs when the page is shown and uses the page object through its pointer, so
    // that object has to exist before show() and stay until the host is done with it.
    host_->add_page(PageId::logs, [this](QVBoxLayout* layout) { logs_page_->build(layout); });
    host_->add_page(PageId::help, [this](QVBoxLayout* layout) { help_page_->build(layout); });
    host_->show(PageId::logs);
  }
  // Names a file in the program's data folder inside the sandboxed home. Nothing is created, so
  // neither the file nor the folder need exist yet.
  fs::path data(const std::string& name) { return box_->path() / "home/.quillosecurity" / name; }
  LogsPage& page() { return *logs_page_; }
  QString text() { return page().log_text->toPlainText(); }
  void choose(const QString& label) {
    for (auto* radio : host_->content_area.get()->findChildren<QRadioButton*>()) {
      if (radio->text() == label) {
        // A radio button stretched by its layout reacts on its indicator and label, not over its
        // whole width. Clicking 5 pixels from the left edge at half height hits it at any width.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, radio->height() / 2));
        return;
      }
    }
    QFAIL(qPrintable("no radio button " + label));
  }
  void press(const QString& label) { testing::press_button(host_->content_area.get(), label); }
  // Both ends are included and each line ends in a newline: numbered(1, 2) gives {"n": 1} and
  // {"n": 2} on two lines.
  QString numbered(int from, int to) {
    QString s;
    for (int i = from; i <= to; ++i) s += QStringLiteral("{\"n\": %1}\n").arg(i);
    return s;
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    dialogs_ = std::make_shared<testing::ScriptedDialogs>();
    shell_ = std::make_shared<testing::ScriptedShell>();
  }
  void cleanup() {
    // The pages go before the host whose services they were given, and the sandbox goes last, once
    // nothing is left that could use its folders.
    logs_page_.reset();
    help_page_.reset();
    host_.reset();
    box_.reset();
  }

  void first_start_shows_no_records_and_nothing_to_export() {
    start();
    QCOMPARE(page().log_type(), QString("scan"));
    QCOMPARE(text(), QString("暂无日志记录"));
    press("💾 导出日志");
    // The warning stands alone in the record: with no log file the export stops before the save
    // dialog opens.
    QCOMPARE(dialogs_->kinds(), QStringList({"warning"}));
    QCOMPARE(dialogs_->calls[0].title, QString("警告"));
    QCOMPARE(dialogs_->calls[0].text, QString("没有日志可导出"));
  }

  void switching_type_loads_the_last_thousand_lines() {
    start();
    // Of 1500 lines the page shows the last 1000, which are 501 to 1500, while the total below
    // still counts the whole file.
    box_->write("home/.quillosecurity/protection.log", numbered(1, 1500).toStdString());
    // An empty file is not a missing one: it gives a total of 0 instead of the text for no
    // records.
    box_->write("home/.quillosecurity/cleanup.log", "");
    box_->write("home/.quillosecurity/system.log", "ok\n\xff\n");
    choose("🛡️ 防护日志");
    QCOMPARE(page().log_type(), QString("protection"));
    QCOMPARE(text(), numbered(501, 1500) + "\n\n总计: 1500 条记录");
    choose("🧹 清理日志");
    QCOMPARE(text(), QString("\n\n总计: 0 条记录"));
    choose("📊 系统日志");
    QCOMPARE(text(), QString("加载日志失败: 第 2 行不是有效的 UTF-8 文本"));
    // The CR before the break is dropped, and the last line counts as a record although no newline
    // ends it, which makes 2.
    box_->write("home/.quillosecurity/system.log", "a\r\nb");
    press("🔄 刷新日志");
    QCOMPARE(text(), QString("a\nb\n\n总计: 2 条记录"));
    host_->show(PageId::logs);
    QCOMPARE(page().log_type(), QString("scan"));  // every build starts on scan
  }

  void a_long_line_shows_cut_with_its_marker() {
    start();
    // The line is ten bytes over the limit, so the limit's worth of x is shown and the marker
    // speaks of 10. With plain ASCII the bytes and the characters are equally many.
    const std::string line(LOG_LINE_MAX_BYTES + 10, 'x');
    box_->write("home/.quillosecurity/protection.log", "{\"n\": 1}\n" + line + "\n");
    choose("🛡️ 防护日志");
    QCOMPARE(text(), "{\"n\": 1}\n" + QString(LOG_LINE_MAX_BYTES, 'x') +
                         QString::fromStdString(cut_line_marker(10)) + "\n\n\n总计: 2 条记录");
  }

  // Following the link would empty or copy a file outside the data folder, and opening the FIFO
  // could block for good, so both actions must look at the kind of file first.
  void clearing_and_exporting_refuse_links_and_fifos() {
#ifdef _WIN32
    QSKIP("needs Linux: Windows has no FIFOs, and Wine makes no symbolic links");
#else
    start();
    const fs::path outside = box_->write("outside/kept.txt", "not a log\n");
    // The links and FIFOs below need their folder, which start() is not relied on to make. An
    // existing folder is no error here.
    fs::create_directories(data("scan.log").parent_path());
    fs::create_symlink(outside, data("scan.log"));
    QCOMPARE(::mkfifo(data("protection.log").c_str(), 0600), 0);
    const struct {
      const char* label;
      const char* error;
    } cases[] = {{"🔍 扫描日志", "不是普通文件（符号链接）"},
                 {"🛡️ 防护日志", "不是普通文件"}};
    for (const auto& c : cases) {
      choose(c.label);
      // The record is emptied for each case so that kinds() sees the two dialogs of this clearing
      // alone. The export after it is checked through the last call.
      dialogs_->calls.clear();
      // The question is answered with yes, so that the refusal comes from the clearing itself and
      // not from a cancelled dialog.
      dialogs_->answers = {true};
      press("🗑️ 清除日志");
      QCOMPARE(dialogs_->kinds(), QStringList({"question", "error"}));
      QCOMPARE(dialogs_->calls.back().text, "清除日志失败: " + QString(c.error));
      dialogs_->chosen = {QString::fromStdString((box_->path() / "exports/x.txt").string())};
      press("💾 导出日志");
      QCOMPARE(dialogs_->calls.back().kind, QString("error"));
      QCOMPARE(dialogs_->calls.back().text, "导出失败: " + QString(c.error));
    }
    // After both cases the link's target has its old content, the link and the FIFO are still what
    // they were, and no export file was begun.
    QCOMPARE(testing::read_text(outside), std::string("not a log\n"));
    QVERIFY(fs::is_symlink(data("scan.log")));
    QVERIFY(fs::is_fifo(data("protection.log")));
    QVERIFY(!fs::exists(box_->path() / "exports/x.txt"));
#endif
  }

  // Clearing a log that does not exist reports success and leaves it missing. Clearing an existing
  // one cuts it to zero bytes but keeps the file, which is why the page then shows a total of 0
  // and not the text for no records.
  void clearing_asks_and_never_creates_a_file() {
    start();
    dialogs_->answers = {true};
    press("🗑️ 清除日志");
    QCOMPARE(dialogs_->kinds(), QStringList({"question", "info"}));
    QCOMPARE(dialogs_->calls[0].text, QString("确定要清除当前日志吗？"));
    QCOMPARE(dialogs_->calls[1].text, QString("日志已清除"));
    QVERIFY(!fs::exists(data("scan.log")));
    QCOMPARE(text(), QString("暂无日志记录"));

    box_->write("home/.quillosecurity/scan.log", "one\ntwo\n");
    dialogs_->answers = {false};
    press("🗑️ 清除日志");
    QCOMPARE(testing::read_text(data("scan.log")), std::string("one\ntwo\n"));
    dialogs_->answers = {true};
    press("🗑️ 清除日志");
    QVERIFY(fs::exists(data("scan.log")));
    QCOMPARE(fs::file_size(data("scan.log")), std::uintmax_t(0));
    QCOMPARE(text(), QString("\n\n总计: 0 条记录"));
  }

  void export_copies_replaces_and_reports_failures() {
    start();
    box_->write("home/.quillosecurity/scan.log", "scan line\n");
    dialogs_->chosen = {std::nullopt};
    press("💾 导出日志");
    QCOMPARE(dialogs_->kinds(), QStringList({"save"}));  // cancelled: no message

    // The old content has 26 bytes and the log 10, so an export that overwrote without cutting the
    // file would leave a tail of the old text.
    const fs::path existing = box_->write("exports/mine.txt", "old content that is longer");
    dialogs_->chosen = {QString::fromStdString(existing.string())};
    press("💾 导出日志");
    QCOMPARE(dialogs_->calls.back().kind, QString("info"));
    QCOMPARE(dialogs_->calls.back().text,
             "日志已导出到:\n" + QString::fromStdString(existing.string()));
    QCOMPARE(testing::read_text(existing), std::string("scan line\n"));

    // A chosen name without an extension gets .txt added.
    dialogs_->chosen = {QString::fromStdString((box_->path() / "exports/named").string())};
    press("💾 导出日志");
    QCOMPARE(testing::read_text(box_->path() / "exports/named.txt"), std::string("scan line\n"));

    // Onto the log itself: refused, the log untouched.
    dialogs_->chosen = {QString::fromStdString(data("scan.log").string())};
    // Opening the log as the target would empty the very file that is to be copied, so its content
    // is checked as well as the message.
    press("💾 导出日志");
    QCOMPARE(dialogs_->calls.back().kind, QString("error"));
    QVERIFY(dialogs_->calls.back().text.startsWith("导出失败: "));
    QCOMPARE(testing::read_text(data("scan.log")), std::string("scan line\n"));

    // The export does not make the missing folder; it shows the error box with the reason.
    dialogs_->chosen = {QString::fromStdString((box_->path() / "no_folder/x.txt").string())};
    press("💾 导出日志");
    QCOMPARE(dialogs_->calls.back().kind, QString("error"));
    QCOMPARE(dialogs_->calls.back().title, QString("错误"));
    QVERIFY(dialogs_->calls.back().text.startsWith("导出失败: "));
  }

  void help_shows_the_guide_and_hands_out_the_links() {
    start();
    host_->show(PageId::help);
    const QString guide = host_->content_area.get()->findChild<QLabel*>("help_guide")->text();
    const QStringList lines = guide.split('\n');
    QCOMPARE(lines.size(), 56);
    QCOMPARE(lines[0], QString());
    QCOMPARE(lines[1], QString("🛡️ Quillo安全卫士 - 使用指南"));
    QCOMPARE(lines[11], QString("• USB防护：监控USB设备"));
    QCOMPARE(lines[36],
             QString("• 排除项：列出的文件夹或文件（连同其下的一切）不被扫描、实时防护和清理触及"));
    // Where hash lists and rules go.
    QVERIFY(lines[41].contains("signatures"));
    QCOMPARE(lines[54], QString("如有问题，请联系支持团队或查看在线文档。"));
    QCOMPARE(lines[55], QString(8, ' '));
    press("🌐 访问官网");
    press("📖 查看文档");
    press("📧 联系我们");
    // The scripted shell records the addresses in the order of the presses instead of opening
    // them.
    QCOMPARE(shell_->urls, QStringList({HelpPage::website(), HelpPage::website() + "/docs",
                                        HelpPage::support_mail_link()}));
    QVERIFY(HelpPage::support_mail_link().startsWith("mailto:"));
    QVERIFY(HelpPage::website().contains("example"));
    QVERIFY(host_->content_area.get()->findChild<QLabel*>("help_guide"));  // the page is unchanged
  }
};

QTEST_MAIN(LogsHelpGuiTest)
#include "logs_help_gui_test.moc"
