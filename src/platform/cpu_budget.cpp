#include "platform/cpu_budget.h"

#include <time.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace quillo {

std::chrono::nanoseconds this_thread_cpu_time() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void lower_this_thread_priority() {
#ifdef _WIN32
  (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
  // Linux gives each thread its own nice value, set through its thread id.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
#endif
}

CpuBudget::CpuBudget(int percent, ThreadClock cpu, SteadyClock now)
    : percent_(std::max(percent, 1)), cpu_(std::move(cpu)), now_(std::move(now)) {}

void CpuBudget::begin_window() {
  window_start_ = now_();
  cpu_at_start_ = cpu_();
  started_ = true;
}

std::chrono::nanoseconds CpuBudget::due() {
  if (!limited()) return std::chrono::nanoseconds(0);
  if (!started_) {
    begin_window();
    return std::chrono::nanoseconds(0);
  }
  const std::chrono::steady_clock::time_point now = now_();
  const std::chrono::nanoseconds cpu = cpu_();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - window_start_);
  const std::chrono::nanoseconds used = cpu - cpu_at_start_;
  // The wall time in which `used` is the share: what is not gone by yet is the pause.
  const std::chrono::nanoseconds pause = used * 100 / percent_ - elapsed;
  if (pause >= SHORTEST_PAUSE) {
    // The pause closes this window in share; the next one begins when it ends, so that
    // the work done from then on counts, however late the next call comes.
    window_start_ = now + pause;
    cpu_at_start_ = cpu;
    return pause;
  }
  if (elapsed >= WINDOW) {
    window_start_ = now;
    cpu_at_start_ = cpu;
  }
  return std::chrono::nanoseconds(0);
}

}  // namespace quillo
