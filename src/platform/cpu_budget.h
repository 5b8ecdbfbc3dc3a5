#pragma once

#include <chrono>
#include <functional>

namespace quillo {

// The processor time the calling thread has used so far.
std::chrono::nanoseconds this_thread_cpu_time();

// Lets every other thread of the machine go first when the processor is busy: for work in
// the background (a walk) that must never slow down what the user is doing. Best effort.
void lower_this_thread_priority();

// Keeps one thread's processor time at or under a share of one core, measured over each
// second: `due` says how long the thread must pause to come back under its share. A share of
// 100 % or more sets no limit. Belongs to the thread it measures.
class CpuBudget {
 public:
  using ThreadClock = std::function<std::chrono::nanoseconds()>;
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  // Pauses shorter than this are left to add up, so the thread is not woken every moment.
  static constexpr std::chrono::milliseconds SHORTEST_PAUSE{10};
  static constexpr std::chrono::seconds WINDOW{1};

  explicit CpuBudget(int percent, ThreadClock cpu = this_thread_cpu_time,
                     SteadyClock now = std::chrono::steady_clock::now);

  bool limited() const { return percent_ < 100; }
  // Zero while within the share; else the pause after which the time used in this second
  // is the share of the time gone by.
  std::chrono::nanoseconds due();

 private:
  void begin_window();

  int percent_;
  ThreadClock cpu_;
  SteadyClock now_;
  std::chrono::steady_clock::time_point window_start_{};
  std::chrono::nanoseconds cpu_at_start_{0};
  bool started_ = false;
};

}  // namespace quillo
