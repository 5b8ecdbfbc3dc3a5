// The watchdog of the program's end: it ends a stuck end once its time is up, stands down when
// the orderly end came first, and counts once however often it is armed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "platform/exit_watchdog.h"

namespace {

using quillo::ExitWatchdog;
using namespace std::chrono_literals;

TEST(ExitWatchdog, EndsTheProcessOnceWhenTheEndSticksAndStandsDownWhenItComes) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    int arms;
    int expected_expiries;
  };
  const Case cases[] = {
      {"never armed: nothing is watched", 0ms, 0, 0},
      {"armed, the end sticks: ended once", 0ms, 1, 1},
      {"armed twice: one count", 0ms, 2, 1},
      {"armed, the end comes first: stands down", std::chrono::hours(1), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> expiries{0};
    std::promise<void> expired;
    {
      ExitWatchdog watchdog(c.limit, [&] {
        if (++expiries == 1) expired.set_value();
      });
      for (int i = 0; i < c.arms; ++i) watchdog.arm();
      EXPECT_EQ(watchdog.armed(), c.arms > 0);
      // A hang guard only: the count of zero ends at once.
      if (c.expected_expiries > 0) {
        ASSERT_EQ(expired.get_future().wait_for(60s), std::future_status::ready);
      }
    }  // destroyed: the orderly end is done, and this returns without waiting for the limit
    EXPECT_EQ(expiries.load(), c.expected_expiries);
  }
}

}  // namespace
