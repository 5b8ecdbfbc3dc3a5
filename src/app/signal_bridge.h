#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace quillo {

// Turns SIGTERM and SIGINT into a call on the UI thread, so the process ends as if the
// user had closed the root window.
class SignalBridge : public QObject {
 public:
  explicit SignalBridge(std::function<void()> on_signal, QObject* parent = nullptr);
  ~SignalBridge() override;

 private:
  std::function<void()> on_signal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillo
