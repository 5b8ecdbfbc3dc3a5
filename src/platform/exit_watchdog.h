#pragma once

#include <chrono>
#include <functional>

#include "platform/worker.h"

namespace quillo {

// How long an asked-for end may take before the watchdog ends the process.
inline constexpr std::chrono::milliseconds EXIT_LIMIT{1500};

// Says on the console that the end was forced, then ends the process with status 0 at once:
// what still runs ends with it, as the program's workers do at any end.
[[noreturn]] void force_process_end();

// Ends the process when the orderly end that was asked for (workers stopped and joined)
// takes longer than its limit: a file being read or a stuck thread cannot keep a program
// that was told to end alive. Destroyed (the orderly end done), it stands down at once.
class ExitWatchdog {
 public:
  explicit ExitWatchdog(std::chrono::milliseconds limit = EXIT_LIMIT,
                        std::function<void()> on_expiry = force_process_end);
  ExitWatchdog(const ExitWatchdog&) = delete;
  ExitWatchdog& operator=(const ExitWatchdog&) = delete;

  // Starts the count at the first call; later calls change nothing. UI thread.
  void arm();
  bool armed() const { return armed_; }

 private:
  std::chrono::milliseconds limit_;
  std::function<void()> on_expiry_;
  bool armed_ = false;
  Worker watch_;  // last: its destructor ends the count before the rest goes
};

}  // namespace quillo
