// The home page, the signature update dialog and the floating widget, offscreen.
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <memory>

#include "app/floating_widget.h"
#include "app/guarded_application.h"
#include "app/home_page.h"
#include "app/main_console.h"
#include "app/security_guard_ui.h"
#include "protection/realtime_protection.h"
#include "quarantine/quarantine_system.h"
#include "support/app_start.h"
#include "support/gui_helpers.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;

// Presses the buttons and drags the handle of a running app, then checks the counters, pages and
// message boxes that result. Each test calls start itself, after init has made a sandbox and a
// dialog script; the script stands in for the message boxes and records them, so none blocks the
// test and their texts can be counted. Input is sent synchronously, while scans, updates and
// deletions finish later and are waited for.
class HomeFloatingGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::unique_ptr<SecurityGuardUIWithSettings> app_;

  void start() { app_ = testing::start_app(*box_, dialogs_); }
  // The labels come in the order they were created, so a position in the list names a card: 4 is
  // the quarantine count, 5 the cleaned size.
  QStringList card_values() {
    QStringList values;
    for (QLabel* l : app_->content_area->findChildren<QLabel*>("card_value")) values << l->text();
    return values;
  }
  void press(QWidget* area, const QString& text) { testing::press_button(area, text); }
  // Follows Qt's rules for mouse events: a move names no button as its cause, and `held` lists
  // those still down, so a release passes none. The global position is worked out from where the
  // target stands now, which matters once a drag has moved it.
  void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, {});
    QApplication::sendEvent(target, &event);
  }
  // Compares only the beginning, because the figures of the loaded signatures follow in the same
  // text.
  int info_boxes(const QString& text) {
    int n = 0;
    for (const auto& c : dialogs_->calls) n += c.kind == "info" && c.text.startsWith(text);
    return n;
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    dialogs_ = std::make_shared<testing::ScriptedDialogs>();
  }
  void cleanup() {
    // The app still uses the folder, so it goes first.
    app_.reset();
    box_.reset();
  }

  void cards_show_the_counters_when_built() {
    start();
    QCOMPARE(app_->page_shown(), PageId::home);
    QCOMPARE(card_values(), QStringList({"已开启", "0次", "0个", "0个", "0个", "0KB"}));
    QVERIFY(app_->quarantine_system->quarantine_file(box_->write("files/a.exe"), "t").success);
    // Sizes are shown in whole KB, rounded down: 1023 bytes give 0KB, 2048 give 2KB. The cards
    // take their values when built, so the page is shown again after each change.
    app_->stats.total_cleaned = 1023;
    app_->show_home_page();
    QCOMPARE(card_values().at(4), QString("1个"));
    QCOMPARE(card_values().at(5), QString("0KB"));
    app_->stats.total_cleaned = 2048;
    app_->realtime_protection->stop_monitoring();
    app_->show_home_page();
    QCOMPARE(card_values(), QStringList({"已关闭", "0次", "0个", "0个", "1个", "2KB"}));
    const auto cards = app_->content_area->findChildren<QWidget*>("home_card");
    QCOMPARE(cards.size(), 6);
    QVERIFY(cards[0]->styleSheet().contains("#4CAF50"));

    press(app_->content_area, "🔍 快速扫描");
    QCOMPARE(app_->page_shown(), PageId::home);  // the scan runs, the page stays
  }

  void each_update_press_has_its_own_dialog() {
    start();
    // Short enough for a quick test, yet long enough that both dialogs are still open when they
    // are counted.
    app_->home_page().update_pause = std::chrono::milliseconds(200);
    press(app_->content_area, "🔄 更新病毒库");
    press(app_->content_area, "🔄 更新病毒库");
    auto dialogs = app_->console_win->findChildren<QDialog*>();
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs[0]->windowTitle(), QString("更新病毒库"));
    QCOMPARE(dialogs[0]->size(), QSize(400, 200));
    QTRY_COMPARE_WITH_TIMEOUT(info_boxes("病毒库已是最新版本"), 2, 5000);
    QTRY_COMPARE(app_->console_win->findChildren<QDialog*>().size(), 0);
    // Each loaded the signatures again and says what it loaded.
    QCOMPARE(dialogs_->calls.back().text,
             QString("病毒库已是最新版本\n已加载: 病毒库 0 条摘要、8 个名称模式；特征文件 0 个"
                     "（0 条摘要、0 条YARA规则）"));

    // Closed by the user first: its completion shows nothing.
    QDialog* early = app_->home_page().update_virus_db();
    early->close();
    // Twice the pause of 200 ms, so the completion would have come by now; the count of 2 from the
    // earlier presses must not grow.
    QTest::qWait(400);
    QCOMPARE(info_boxes("病毒库已是最新版本"), 2);
  }

  void floating_widget_stands_on_top_and_follows_the_drag() {
    start();
    FloatingWidget* w = app_->floating_win;
    QVERIFY(w && w->isVisible());
    QCOMPARE(w->geometry(), QRect(50, 50, 60, 220));
    QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
    QStringList texts;
    for (auto* b : w->findChildren<QPushButton*>()) texts << b->text();
    QCOMPARE(texts, QStringList({"🔍 快速扫描", "⚙️ 设置", "📊 监控", "🧹 清理", "🔄 刷新",
                                 "❌ 关闭"}));
    // Every button shows its whole text, at its full height, inside the widget.
    QCoreApplication::processEvents();
    for (auto* b : w->findChildren<QPushButton*>()) {
      const QFontMetrics metrics(b->font());
      // Asks for at least four pixels beyond the bare text.
      QVERIFY2(b->width() >= metrics.horizontalAdvance(b->text()) + 4, qPrintable(b->text()));
      QVERIFY2(b->height() >= metrics.height(), qPrintable(b->text()));
      QVERIFY(w->rect().contains(b->geometry()));
    }

    QLabel* bar = w->findChild<QLabel*>("floating_bar");
    mouse(bar, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    QVERIFY(!w->drag_origin());  // the bar starts no drag
    mouse(bar, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton);

    DragHandle* handle = w->handle();
    mouse(handle, QEvent::MouseButtonPress, QPoint(10, 5), Qt::LeftButton);
    // The widget moves by the distance from the press point: (30,25) less (10,5) is (20,20), which
    // takes it from (50,50) to (70,70).
    mouse(handle, QEvent::MouseMove, QPoint(30, 25), Qt::LeftButton);
    QCOMPARE(w->pos(), QPoint(70, 70));
    // Positions count from the handle, which has moved along with the widget. (-90,-95) less
    // (10,5) is (-100,-100), so (70,70) becomes (-30,-30).
    mouse(handle, QEvent::MouseMove, QPoint(-90, -95), Qt::LeftButton);
    QCOMPARE(w->pos(), QPoint(-30, -30));  // partly off the screen, passed on as it is
    QCOMPARE(w->size(), QSize(60, 220));
    mouse(handle, QEvent::MouseButtonRelease, QPoint(0, 0), Qt::NoButton);
    QVERIFY(!w->drag_origin());
    // With the origin cleared by the release, a further move must leave the widget where it is.
    mouse(handle, QEvent::MouseMove, QPoint(50, 50), Qt::NoButton);
    QCOMPARE(w->pos(), QPoint(-30, -30));

    // Leaves home first, so that the refresh has a page to come back from.
    app_->show_scan_page();
    press(w, "🔄 刷新");
    QCOMPARE(app_->page_shown(), PageId::home);
    QCOMPARE(app_->status_label->text(), QString("状态已刷新"));
    press(w, "📊 监控");
    QCOMPARE(app_->page_shown(), PageId::monitor);
    press(w, "❌ 关闭");
    // The pointer clears only when the queued deletion has run.
    QTRY_VERIFY(!app_->floating_win);
    app_->show_cleanup_page();  // the console goes on
    QCOMPARE(app_->page_shown(), PageId::cleanup);
  }

  void after_the_console_is_closed_the_widget_stays_harmless() {
    start();
    app_->console_win->close();
    QTRY_VERIFY(!app_->console_win);
    FloatingWidget* w = app_->floating_win;
    // Read before the presses, so the check at the end counts just the scan started here.
    const auto scans = app_->stats.scans_today;
    // This and the refresh want to show a page where no console is left; they must pass without a
    // crash.
    press(w, "📊 监控");
    press(w, "🔄 刷新");
    press(w, "🔍 快速扫描");
    // The quick scan needs no console, so the counter still rises by one.
    QTRY_COMPARE_WITH_TIMEOUT(app_->stats.scans_today, scans + 1, 20000);
  }
};

QTEST_MAIN(HomeFloatingGuiTest)
#include "home_floating_gui_test.moc"
