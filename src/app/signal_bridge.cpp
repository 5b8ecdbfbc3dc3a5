/*
 * Turns SIGTERM and SIGINT into an ordinary event: the handler writes a byte to a pipe, and the
 * notifier on its read end runs the callback on the bridge's own thread.
 */
#include "app/signal_bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace quillo {
namespace {

int signal_pipe[2] = {-1, -1};

// Makes only calls allowed inside a signal handler, and restores errno for the code it
// interrupted.
void on_terminate_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalBridge::SignalBridge(std::function<void()> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
  // The pipe outlives the bridge, so a later one reuses it. When no pipe can be made, no handler
  // is installed and the signals keep their earlier action.
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char buffer[64];
    // Empties the pipe, so several signals waiting together cause one call; the non-blocking read
    // ends the loop.
    while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
    }
    deliver();
  });
  struct sigaction action {};
  action.sa_handler = on_terminate_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void SignalBridge::deliver() {
  if (on_signal_) on_signal_();
}

SignalBridge::~SignalBridge() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
}

}  // namespace quillo
