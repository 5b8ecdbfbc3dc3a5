// The main console offscreen: its bars, sidebar, page switching, clock and handler failures.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <future>

#include <memory>
#include <thread>

#include "app/guarded_application.h"
#include "app/main_console.h"
#include "app/security_guard_ui.h"
#include "platform/qt/single_instance.h"
#include "platform/qt/ui_dispatch.h"
#include "scan/scan_engine.h"
#include "settings/security_settings.h"
#include "support/app_start.h"
#include "support/sandbox.h"
#include "ui/pages.h"
#include "ui/theme.h"

using namespace quillo;

// Runs a whole application object per test, drives it through its public members and its widgets,
// which are looked up by object name, and reads the outcome back from labels, style sheets and
// files. init builds a new sandbox and an app on it without entering the event loop, so posted
// tasks, timers and deferred deletions run only where a test pumps events, mostly through the QTRY
// macros. main supplies the single application object shared by the tests, so state outside the
// app, such as the palette, has to be put back between them.
class ConsoleGuiTest : public QObject {
  Q_OBJECT

 private:
  // Declared before app_, so that even without cleanup the app is destroyed first and its folder
  // after it.
  std::unique_ptr<testing::Sandbox> box_;
  std::unique_ptr<SecurityGuardUIWithSettings> app_;

  // Searches anew on each call, because building a page replaces the label. Gives an empty string
  // when the page has no title; content_area itself must exist, so this is not for use after the
  // console is closed.
  QString page_title() const {
    auto* title = app_->content_area->findChild<QLabel*>("page_title");
    return title ? title->text() : QString();
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    AppEnvironment env;
    env.folders = testing::sandbox_folders(*box_);
    // The constructor must return to the test, which then pumps the events itself.
    env.run_event_loop = false;
    testing::CaptureFd quiet;
    app_ = std::make_unique<SecurityGuardUIWithSettings>(env);
  }
  void cleanup() {
    // The app works in the sandbox's folder, so it goes before the box. The palette belongs to the
    // process, not to the app: a test that stopped halfway in the light one would otherwise colour
    // the next.
    app_.reset();
    (void)theme::use_palette("dark");
    box_.reset();
  }

  void console_shows_bars_and_opens_on_home() {
    MainConsole* console = app_->console_win;
    QVERIFY(console);
    QCOMPARE(console->windowTitle(), QString("Quillo安全卫士 - 主控制台"));
    QCOMPARE(console->size(), QSize(1000, 700));
    QCOMPARE(console->findChild<QLabel*>("product_label")->text(),
             QString("🛡️ Quillo安全卫士"));
    QCOMPARE(console->findChild<QLabel*>("version_label")->text(), QString("完整功能版 v2.0"));
    QCOMPARE(app_->status_label->text(), QString("就绪"));
    QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)")
                .match(app_->time_label->text())
                .hasMatch());
    QCOMPARE(app_->page_shown(), PageId::home);
    QCOMPARE(page_title(), QString("🏠 安全卫士主页"));
    QVERIFY(app_->root);
    QVERIFY(app_->root->isMinimized());
    QVERIFY(app_->virus_db);
    // init puts no database into the sandbox, so the file must come from the start itself.
    QVERIFY(std::filesystem::exists(box_->path() / "home/.quillosecurity/virus_db.json"));
    // Qt's own texts (standard buttons, file dialogs) speak the interface's language.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QString("是(&Y)"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("查找范围："));
  }

  // Qt Test pairs this with the test of the same name by the _data suffix. A row carries only the
  // index, and init and cleanup run around each row, so each page is reached from a new console.
  void sidebar_entries_show_their_pages_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < static_cast<int>(PAGE_ENTRIES.size()); ++i) {
      QTest::newRow(PAGE_ENTRIES[i].sidebar_text) << i;
    }
  }
  void sidebar_entries_show_their_pages() {
    QFETCH(int, index);
    const PageEntry& entry = PAGE_ENTRIES[index];
    // One index serves both lists, so the sidebar must keep the order of PAGE_ENTRIES.
    QPushButton* button = app_->console_win->sidebar_entries().at(index);
    QCOMPARE(button->text(), QString(entry.sidebar_text));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(app_->page_shown(), entry.id);
    QCOMPARE(page_title(), QString(entry.title));
    const int expected_size = entry.id == PageId::settings ? 20 : 24;
    QCOMPARE(app_->content_area->findChild<QLabel*>("page_title")->font().pointSize(),
             expected_size);
    // No page needs more room than the console has (a long one scrolls inside), so the
    // console keeps its size on every page.
    QCoreApplication::processEvents();
    const QSize needed = app_->console_win->minimumSizeHint();
    QVERIFY2(needed.height() <= 700 && needed.width() <= 1000,
             qPrintable(QStringLiteral("%1x%2").arg(needed.width()).arg(needed.height())));
  }

  void hover_colours_only_the_entry_under_the_pointer() {
    const auto& entries = app_->console_win->sidebar_entries();
    QCOMPARE(entries.size(), std::size_t{9});
    // sendEvent delivers straight to the button and returns after it was handled, so the style
    // sheets can be read without pumping events.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(entries[2], &enter);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool hovered = i == 2;
      QVERIFY2(entries[i]->styleSheet().contains(hovered ? "#1a1a2e" : "#162447"),
               qPrintable(entries[i]->styleSheet()));
    }
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(entries[2], &leave);
    QVERIFY(entries[2]->styleSheet().contains("#162447"));
  }

  void showing_a_page_again_builds_it_afresh() {
    app_->show_scan_page();
    // A QPointer turns null once its object is destroyed. No events are pumped before the check
    // below, so a deletion merely queued with deleteLater would leave it set and fail.
    QPointer<QLabel> first = app_->content_area->findChild<QLabel*>("page_title");
    QVERIFY(first);
    app_->show_scan_page();
    QVERIFY(!first);  // the first build is destroyed at once
    QCOMPARE(app_->content_area->findChildren<QLabel*>("page_title").size(), 1);
  }

  // The status bar shows the machine's load beside the clock while the setting is on.
  void status_bar_shows_the_load_while_the_setting_is_on() {
    QLabel* load = app_->console_win->load_label();
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression(R"(^CPU \d+\.\d+%  内存 \d+\.\d+%$)").match(load->text()).hasMatch(),
        10000);
    // isHidden asks about the label's own state, whatever its parents do.
    QVERIFY(!load->isHidden());
    {
      testing::CaptureFd quiet;
      QVERIFY(app_->settings->set(settings::SHOW_PERFORMANCE_WIDGET, false));
    }
    // No apply_settings is called here, unlike in the theme test: the label has to follow the
    // stored setting by itself.
    QTRY_VERIFY_WITH_TIMEOUT(load->isHidden(), 3000);
  }

  // The light palette acts at once: the console is built again in it, on the page it showed,
  // and the dark one comes back the same way.
  void the_theme_applies_at_once() {
    // Looks the console up at each call, since a rebuild replaces it. While there is none it gives
    // an empty string, so the waiting checks below just try again.
    const auto bar_colour = [this] {
      return app_->console_win ? app_->console_win->findChild<QWidget*>("status_bar")->styleSheet()
                               : QString();
    };
    QVERIFY(bar_colour().contains(theme::DARK.bar));
    // A new console opens on home, so only another page can show that the rebuild kept the one in
    // view.
    app_->show_page(PageId::settings);
    testing::CaptureFd quiet;
    QVERIFY(app_->settings->set(settings::THEME, "light"));
    app_->apply_settings();
    QTRY_VERIFY(bar_colour().contains(theme::LIGHT.bar));
    QCOMPARE(app_->page_shown(), PageId::settings);
    QCOMPARE(page_title(), QString("⚙️ 设置"));
    QVERIFY(app_->settings->set(settings::THEME, "dark"));
    app_->apply_settings();
    QTRY_VERIFY(bar_colour().contains(theme::DARK.bar));
  }

  void clock_moves_on() {
    const QString before = app_->time_label->text();
    QTRY_VERIFY_WITH_TIMEOUT(app_->time_label->text() != before, 3000);
  }

  void closing_the_console_leaves_the_program_running() {
    QPointer<MainConsole> console = app_->console_win;
    console->close();
    // Closing only queues the deletion. Without a running loop it has to be carried out here,
    // before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!console);
    QVERIFY(!app_->content_area);
    app_->show_help_page();  // no content area any more: nothing happens
    QVERIFY(app_->root);
  }

  void a_later_start_brings_back_a_closed_console() {
    // The app from init knows no instance, so it makes way for one that does.
    app_.reset();
    SingleInstance instance(box_->path() / "home/.quillosecurity");
    QCOMPARE(instance.claim(std::chrono::seconds(1), [](const std::string&) {}),
             SingleInstance::Outcome::first);
    AppEnvironment env;
    env.folders = testing::sandbox_folders(*box_);
    env.run_event_loop = false;
    // The app gets a pointer to a local object, which is why the test releases the app at its end,
    // before the instance goes out of scope.
    env.instance = &instance;
    {
      testing::CaptureFd quiet;
      app_ = std::make_unique<SecurityGuardUIWithSettings>(env);
    }
    app_->console_win->close();
    QTRY_VERIFY(!app_->console_win);
    const std::string channel = SingleInstance::channel_name(box_->path() / "home/.quillosecurity");
    // The request blocks its thread for up to five seconds until it is answered, while the console
    // can only be built on this one. Asked from here, it would hold up its own answer.
    auto asked = std::async(std::launch::async, [&] {
      return SingleInstance::ask_to_show(channel, std::chrono::seconds(5));
    });
    // A wait of zero only polls, so events go on being handled between the tries.
    QTRY_VERIFY(asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QVERIFY(asked.get());
    QVERIFY(app_->console_win);
    QVERIFY(app_->console_win->isVisible());
    QCOMPARE(app_->page_shown(), PageId::home);
    // The console that is open already is only brought to the front.
    MainConsole* shown = app_->console_win;
    auto again = std::async(std::launch::async, [&] {
      return SingleInstance::ask_to_show(channel, std::chrono::seconds(5));
    });
    QTRY_VERIFY(again.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QVERIFY(again.get());
    // The same address shows that the second request built no new console.
    QCOMPARE(app_->console_win.data(), shown);
    app_.reset();
  }

  void posted_tasks_run_in_order_on_the_ui_thread() {
    std::vector<int> order;
    const auto ui_thread = QThread::currentThread();
    bool all_on_ui = true;
    std::thread worker([&] {
      for (int i = 0; i < 100; ++i) {
        // The number is captured by value because the task runs after the loop has moved on. The
        // references stay valid as the test waits for all hundred tasks, and the vector needs no
        // lock as long as they run on one thread.
        post_to_ui([&, i] {
          all_on_ui = all_on_ui && QThread::currentThread() == ui_thread;
          order.push_back(i);
        });
      }
    });
    // This thread handles no events while it waits, so the tasks pile up and then run in one go
    // below.
    worker.join();
    QTRY_COMPARE(order.size(), std::size_t{100});
    QVERIFY(all_on_ui);
    for (int i = 0; i < 100; ++i) QCOMPARE(order[i], i);
  }

  void a_failing_handler_is_written_with_its_trace_and_the_loop_goes_on() {
    bool later_ran = false;
    testing::CaptureFd err(2);
    post_to_ui([] { throw std::runtime_error("handler broke"); });
    // Queued behind the throwing task, so its run proves that the exception did not end the loop,
    // and that the trace is already written when the capture is finished.
    post_to_ui([&] { later_ran = true; });
    QTRY_VERIFY(later_ran);
    const QString text = QString::fromStdString(err.finish());
    QVERIFY2(text.contains("Traceback") && text.contains("handler broke"), qPrintable(text));
  }

  void closing_the_root_window_ends_the_loop_even_during_a_scan() {
    // Enough files that the scan is likely to be still under way when the window closes.
    for (int i = 0; i < 3000; ++i) box_->write("tree/f" + std::to_string(i) + ".txt");
    // Atomic because the completion may be called from the scan's thread. It is a local, so the
    // worker must be joined before the test returns.
    std::atomic<bool> completed{false};
    QVERIFY(app_->scan_engine
                ->custom_scan({box_->path() / "tree"},
                              [&](std::vector<ScanResultEntry>, ScanStats) { completed = true; })
                .success);
    // A zero timer fires only once exec is handling events; closing the window before that would
    // leave no loop to end.
    QTimer::singleShot(0, app_->root, [this] { app_->root->close(); });
    QCOMPARE(QApplication::exec(), 0);  // returns once the root window is closed
    app_->shutdown();                   // the worker is stopped and joined
    QVERIFY(!app_->scan_engine->worker_running());
    // The completion is called for a scan that was cut short as well.
    QVERIFY(completed);
  }

  void tasks_posted_after_shutdown_are_dropped() {
    bool ran = false;
    app_->shutdown();
    post_to_ui([&] { ran = true; });
    // Pumps events for 50 ms, so a task that had been queued would get its chance to run.
    QTest::qWait(50);
    QVERIFY(!ran);
    app_->shutdown();  // a second call is harmless
  }
};

// The application object has to exist before any widget. qExec returns the number of failed
// checks, which becomes the exit code, zero meaning success.
int main(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  ConsoleGuiTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "console_gui_test.moc"
