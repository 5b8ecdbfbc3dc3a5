#pragma once

#include <QApplication>
#include <QWidget>

#include <functional>

namespace quillo {

// The Qt application whose event delivery catches what a handler lets escape: the failure
// goes with its trace to standard error, and the event loop goes on.
class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // Takes the toolkit's and the system's requests to quit instead of closing every window.
  std::function<void()> on_quit_request;

 protected:
  bool event(QEvent* event) override;
};

// Writes a failure that escaped a handler, with its trace, to standard error.
void report_handler_failure();

// The toolkit's root window: it shows no content, and closing it ends the program.
class RootWindow : public QWidget {
 public:
  RootWindow();
  // Asked when the user closes it (not when the program does): false keeps it open.
  std::function<bool()> may_close;
  // The program's end, once the close is let through; without it, the event loop ends.
  std::function<void()> on_closed;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace quillo
