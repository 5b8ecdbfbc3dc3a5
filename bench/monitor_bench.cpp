// quillo_monitor_bench [SECONDS]
//
// Runs the system sampler on the machine's real metrics at its 2-second interval for
// SECONDS (default 60) and prints the CPU time this process used meanwhile:
//   cycles=N user_s=.. system_s=.. cpu_s=..

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "monitor/system_monitor.h"
#include "platform/linux_metrics.h"

namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::stoi(argv[1]) : 60;
  quillo::SystemMonitorOptions options;
  options.metrics = std::make_shared<quillo::LinuxMetrics>();
  quillo::SystemMonitor monitor(options);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  (void)monitor.start_monitoring(2);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  monitor.shutdown();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double user = seconds_of(after.ru_utime) - seconds_of(before.ru_utime);
  const double system = seconds_of(after.ru_stime) - seconds_of(before.ru_stime);
  std::cout << "cycles=" << monitor.cycles_completed() << " user_s=" << user
            << " system_s=" << system << " cpu_s=" << user + system << "\n";
  return 0;
}
