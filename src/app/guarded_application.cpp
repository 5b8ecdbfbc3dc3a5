#include "app/guarded_application.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <exception>

#include "platform/console.h"
#include "platform/failure_trace.h"

namespace quillo {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setQuitOnLastWindowClosed(false);
}

void report_handler_failure() {
  try {
    throw;
  } catch (const std::exception& e) {
    console_error(failure_trace(e));
  } catch (...) {
    console_error(failure_trace_unknown());
  }
}

bool GuardedApplication::event(QEvent* event) {
  // The system's request to quit (Windows sends it for WM_CLOSE and at log-off) would close
  // every window first, and the console, which hides itself to the tray, would cancel it.
  if (event->type() == QEvent::Quit && on_quit_request) {
    event->accept();
    on_quit_request();
    return true;
  }
  return QApplication::event(event);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    report_handler_failure();
  }
  return false;
}

RootWindow::RootWindow() {
  setObjectName("root_window");
  resize(200, 200);
}

void RootWindow::closeEvent(QCloseEvent* event) {
  if (event->spontaneous() && may_close && !may_close()) {
    event->ignore();
    return;
  }
  // Not QCoreApplication::quit(): that asks every window to close first, and the console,
  // which hides itself to the tray, would cancel the end.
  if (on_closed) {
    // Left open for the end to take away: hiding it first could only be waited for (Wine
    // without a window manager waits two seconds for every hidden window).
    event->ignore();
    on_closed();
  } else {
    event->accept();
    QCoreApplication::exit(0);
  }
}

}  // namespace quillo
