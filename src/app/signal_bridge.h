#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace quillo {

// Turns SIGTERM and SIGINT (on Windows: Ctrl+C, Ctrl+Break and the console's close, log-off
// and shutdown events) into a call on the UI thread, so the process ends as if the user had
// closed the root window.
class SignalBridge : public QObject {
 public:
  explicit SignalBridge(std::function<void()> on_signal, QObject* parent = nullptr);
  ~SignalBridge() override;

  // Runs the call; on the UI thread.
  void deliver();

 private:
  std::function<void()> on_signal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillo
