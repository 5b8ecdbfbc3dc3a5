#include <windows.h>

#include <QMetaObject>

#include <atomic>

#include "app/signal_bridge.h"

namespace quillo {
namespace {

std::atomic<SignalBridge*> active_bridge{nullptr};

// Runs on a thread of the system's: the request goes to the UI thread. For the console's
// close, a log-off or a shutdown the system ends the process once this returns, so it waits
// a little for the program to save and end on its own.
BOOL WINAPI on_console_event(DWORD event) {
  SignalBridge* bridge = active_bridge.load();
  if (bridge == nullptr) return FALSE;
  QMetaObject::invokeMethod(
      bridge, [bridge] { bridge->deliver(); }, Qt::QueuedConnection);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    ::Sleep(4000);
  }
  return TRUE;
}

}  // namespace

SignalBridge::SignalBridge(std::function<void()> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
  active_bridge.store(this);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

SignalBridge::~SignalBridge() {
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  active_bridge.store(nullptr);
}

void SignalBridge::deliver() {
  if (on_signal_) on_signal_();
}

}  // namespace quillo
