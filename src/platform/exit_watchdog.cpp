/*
 * Runs a single countdown on a worker thread and calls the expiry handler when the limit passes;
 * the default handler leaves a notice and ends the process.
 */
#include "platform/exit_watchdog.h"

#include <cstdlib>

#include "platform/console.h"

namespace quillo {

void force_process_end() {
  console_line("⚠️ 程序未能及时正常结束，已强制退出");
  (void)console_flush(std::chrono::milliseconds(200));
  // _Exit runs no destructors or exit handlers that could wait for a stuck thread, so the console
  // is flushed before it.
  std::_Exit(0);
}

ExitWatchdog::ExitWatchdog(std::chrono::milliseconds limit, std::function<void()> on_expiry)
    : limit_(limit), on_expiry_(std::move(on_expiry)) {}

void ExitWatchdog::arm() {
  if (armed_) return;
  armed_ = true;
  (void)watch_.start([limit = limit_, expiry = on_expiry_](Worker::Run& run) {
    if (run.pause_for(limit) && expiry) expiry();
  });
}

}  // namespace quillo
