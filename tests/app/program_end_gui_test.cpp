// The program's end in the whole application object, offscreen, with a fake tray: every way
// out ends the event loop whatever the console went through, without asking the console's
// close handler (which hides it to the tray), and only the user's ways are guarded.
#include <signal.h>

#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "app/floating_widget.h"
#include "app/guarded_application.h"
#include "app/main_console.h"
#include "app/security_guard_ui.h"
#include "platform/qt/system_tray.h"
#include "settings/password_lock.h"
#include "settings/security_settings.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;

namespace {

struct FakeTray : SystemTray {
  explicit FakeTray(TrayActions* out) : out_(out) {}
  void install(TrayActions actions) override { *out_ = std::move(actions); }
  TrayActions* out_;
};

// Counts the close events a window is sent.
struct CloseCounter : QObject {
  int closes = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    closes += event->type() == QEvent::Close;
    return false;
  }
};

// Runs the event loop until the program ends it; a loop that does not end within 20 s is
// ended with 1 (a hang guard, not a time limit of the behaviour).
int run_until_the_end() {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(20000);
  return QApplication::exec();
}

}  // namespace

class ProgramEndGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::unique_ptr<SecurityGuardUIWithSettings> app_;
  TrayActions tray_;

  void start() {
    AppEnvironment env;
    env.folders = testing::sandbox_folders(*box_);
    env.dialogs = std::make_shared<testing::ScriptedDialogs>();
    env.shell = std::make_shared<testing::ScriptedShell>();
    env.run_event_loop = false;
    env.tray = [this] { return std::make_unique<FakeTray>(&tray_); };
    testing::CaptureFd quiet;
    app_ = std::make_unique<SecurityGuardUIWithSettings>(env);
  }
  testing::ScriptedDialogs& dialogs() const {
    return static_cast<testing::ScriptedDialogs&>(app_->dialogs());
  }
  int password_prompts() const {
    int n = 0;
    for (const auto& call : dialogs().calls) n += call.kind == "password";
    return n;
  }
  // What the user did before the end was asked for.
  std::map<QString, std::function<void()>> states() {
    return {{"fresh start", [] {}},
            {"console closed to the tray", [this] { app_->console_win->close(); }},
            {"console closed and shown again",
             [this] {
               app_->console_win->close();
               tray_.open_console();
             }},
            {"monitor page shown", [this] { app_->show_monitor_page(); }}};
  }
  // The ways out.
  std::map<QString, std::function<void()>> ends() {
    std::map<QString, std::function<void()>> ways = {
        {"tray quit", [this] { tray_.quit(); }},
        {"root window closed", [this] { app_->root->close(); }},
        // What Windows turns WM_CLOSE and a log-off into.
        {"toolkit quit request", [] {
           QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
         }}};
#ifndef _WIN32
    ways["SIGTERM"] = [] { raise(SIGTERM); };
    ways["SIGINT"] = [] { raise(SIGINT); };
#endif
    return ways;
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    tray_ = {};
  }
  void cleanup() {
    app_.reset();
    box_.reset();
  }

  void every_way_out_ends_the_loop_whatever_was_shown_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("end");
    for (const auto& [state, act] : states()) {
      for (const auto& [end, ask] : ends()) {
        QTest::newRow(qPrintable(state + " / " + end)) << state << end;
      }
    }
  }
  void every_way_out_ends_the_loop_whatever_was_shown() {
    QFETCH(QString, state);
    QFETCH(QString, end);
    start();
    states().at(state)();
    QCoreApplication::processEvents();
    QVERIFY(app_->console_win);  // hidden or shown, the console is still there
    CloseCounter counter;
    app_->console_win->installEventFilter(&counter);
    QTimer::singleShot(0, app_->root, [this, end] { ends().at(end)(); });
    QCOMPARE(run_until_the_end(), 0);
    // The console's close would hide it to the tray instead: the end never asks it.
    QCOMPARE(counter.closes, 0);
    QVERIFY(app_->ending());
    app_->shutdown();  // the windows go with it
    QVERIFY(!app_->console_win && !app_->floating_win && !app_->root);
  }

#ifndef _WIN32
  // The password guards the user's quit; the session's or the system's signal is not asked.
  void a_guarded_program_ends_on_a_signal_without_asking() {
    {
      testing::CaptureFd quiet;
      PasswordLock lock(box_->path() / "home/.quillosecurity", 1000);
      QVERIFY(lock.set("secret"));
    }
    start();
    {
      testing::CaptureFd quiet;
      QVERIFY(app_->settings->set(settings::PASSWORD_PROTECT, true));
    }
    dialogs().passwords = {std::nullopt};
    tray_.quit();  // cancelled at the prompt: nothing ends
    QCOMPARE(password_prompts(), 1);
    QVERIFY(app_->console_win->isVisible());
    QTimer::singleShot(0, app_->root, [] { raise(SIGTERM); });
    QCOMPARE(run_until_the_end(), 0);
    QCOMPARE(password_prompts(), 1);
  }
#endif
};

int main(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  ProgramEndGuiTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "program_end_gui_test.moc"
