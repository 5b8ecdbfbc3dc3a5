// The worker primitive: pauses a stop cuts short, restarts, joins and shutdown.
#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "support/waiting.h"

namespace quillo {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

// What one run's pause said, readable from the test's thread.
struct PauseOutcome {
  std::atomic<bool> paused{false};
  std::atomic<bool> said{true};
};

TEST(Worker, PauseRunsItsLengthWithoutAStopAndEndsAtOnceWithOne) {
  const struct {
    const char* label;
    bool stop_before;  // the stop comes before the pause begins, else during it
  } cases[] = {{"stop during the pause", false}, {"stop before the pause", true}};
  for (const auto& c : cases) {
    Worker worker;
    PauseOutcome outcome;
    std::promise<void> stopped;
    std::shared_future<void> stop_seen = stopped.get_future().share();
    ASSERT_TRUE(worker.start([&, stop_seen](Worker::Run& run) {
      if (c.stop_before) stop_seen.wait();
      outcome.paused = true;
      outcome.said = run.pause_for(1h);  // a plain sleep would hold the test for an hour
    }));
    if (!c.stop_before) {
      ASSERT_TRUE(eventually([&] { return outcome.paused.load(); })) << c.label;
    }
    worker.request_stop();
    stopped.set_value();
    ASSERT_TRUE(eventually([&] { return !worker.running(); })) << c.label;
    EXPECT_FALSE(outcome.said) << c.label;
  }

  Worker worker;
  std::promise<std::vector<bool>> said;
  ASSERT_TRUE(worker.start([&](Worker::Run& run) {
    said.set_value({run.pause_for(5ms), run.pause_for(0ms), run.pause_for(-1s),
                    run.pause_for(std::chrono::duration<double>(0.001)), run.stop_requested()});
  }));
  EXPECT_EQ(said.get_future().get(), (std::vector<bool>{true, true, true, true, false}));
}

TEST(Worker, RunningCoversTheWholeBodyAndJoinOrShutdownTwiceIsHarmless) {
  Worker worker;
  worker.join();  // nothing started yet
  EXPECT_FALSE(worker.running());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> last_step_done{false};
  ASSERT_TRUE(worker.start([&, released](Worker::Run&) {
    released.wait();
    std::this_thread::sleep_for(20ms);
    last_step_done = true;
  }));
  EXPECT_TRUE(worker.running());
  EXPECT_EQ(worker.live_runs(), 1);
  release.set_value();
  ASSERT_TRUE(eventually([&] { return !worker.running(); }));
  EXPECT_TRUE(last_step_done);  // not running means the body's last step is behind it
  worker.join();
  worker.join();
  EXPECT_EQ(worker.threads_held(), 0u);

  worker.shutdown();
  worker.shutdown();
  EXPECT_TRUE(worker.is_shut_down());
  std::atomic<bool> ran{false};
  EXPECT_FALSE(worker.start([&](Worker::Run&) { ran = true; }));
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(worker.live_runs(), 0);
}

TEST(Worker, StartAfterAStopGivesAFreshRunWhileTheStoppedOneEndsAlone) {
  Worker worker;
  PauseOutcome first, second;
  const auto pausing = [](PauseOutcome& outcome) {
    return [&outcome](Worker::Run& run) {
      outcome.paused = true;
      outcome.said = run.pause_for(1h);
    };
  };
  ASSERT_TRUE(worker.start(pausing(first)));
  ASSERT_TRUE(eventually([&] { return first.paused.load(); }));
  worker.request_stop();
  ASSERT_TRUE(worker.start(pausing(second)));  // does not wait for the first run
  ASSERT_TRUE(eventually([&] { return second.paused.load(); }));
  ASSERT_TRUE(eventually([&] { return worker.live_runs() == 1; }));
  EXPECT_FALSE(first.said);
  EXPECT_TRUE(worker.running());  // the fresh run was not stopped by the earlier stop
  worker.shutdown();              // cuts the second pause short
  EXPECT_FALSE(second.said);
  EXPECT_EQ(worker.live_runs(), 0);
}

TEST(Worker, EveryOneOfManyStopsEndsTheRunItCutsShort) {
  // A stop can wake the pause and still leave its run stuck for good, now and then: many
  // rounds give that a chance to show. A stuck worker is let go unjoined (its run holds what it
  // writes to), so the failure is reported instead of hanging the suite at the join.
  for (int round = 0; round < 500; ++round) {
    auto worker = std::make_unique<Worker>();
    auto outcome = std::make_shared<PauseOutcome>();
    ASSERT_TRUE(worker->start([outcome](Worker::Run& run) {
      outcome->paused = true;
      outcome->said = run.pause_for(1h);
    }));
    ASSERT_TRUE(eventually([&] { return outcome->paused.load(); }));
    worker->request_stop();
    if (!eventually([&] { return !worker->running(); }, 10s)) {
      (void)worker.release();
      FAIL() << "round " << round << ": the stopped run never ended";
    }
    EXPECT_FALSE(outcome->said) << "round " << round;
  }
}

// A body waiting on a condition of its own, which only the stop hook can end.
struct OwnWait {
  std::mutex mutex;
  std::condition_variable woken_up;
  bool woken = false;
  std::atomic<int> hook_calls{0};
  std::atomic<bool> waiting{false};
  std::atomic<bool> ended_by_hook{false};
};

TEST(Worker, AStopCallsTheHookOfTheRunWhileItIsHeldAndNeverAfter) {
  const struct {
    const char* label;
    bool stop_first;  // the stop comes before the hook is made
    bool hook_gone;   // the hook is given up before the stop
    int calls;
  } cases[] = {
      {"stop during the wait", false, false, 1},
      {"stop before the hook is made", true, false, 1},
      {"hook given up before the stop", false, true, 0},
  };
  for (const auto& c : cases) {
    auto worker = std::make_unique<Worker>();
    auto state = std::make_shared<OwnWait>();
    auto stopped = std::make_shared<std::promise<void>>();
    std::shared_future<void> stop_seen = stopped->get_future().share();
    ASSERT_TRUE(worker->start([state, c, stop_seen](Worker::Run& run) {
      if (c.stop_first) stop_seen.wait();
      const auto wake = [state] {
        ++state->hook_calls;
        std::lock_guard lock(state->mutex);
        state->woken = true;
        state->woken_up.notify_all();
      };
      if (c.hook_gone) {
        { const Worker::Run::StopHook hook = run.on_stop(wake); }
        state->waiting = true;
        (void)run.pause_for(1h);
        return;
      }
      const Worker::Run::StopHook hook = run.on_stop(wake);
      std::unique_lock lock(state->mutex);
      state->waiting = true;
      state->ended_by_hook = state->woken_up.wait_for(lock, 1h, [&] { return state->woken; });
    }));
    if (!c.stop_first) {
      ASSERT_TRUE(eventually([&] { return state->waiting.load(); })) << c.label;
    }
    worker->request_stop();
    stopped->set_value();
    if (!eventually([&] { return !worker->running(); }, 10s)) {
      (void)worker.release();  // its run is stuck for good: reported, not joined
      FAIL() << c.label << ": the stop did not end the body's own wait";
    }
    EXPECT_EQ(state->hook_calls, c.calls) << c.label;
    EXPECT_EQ(state->ended_by_hook, c.calls == 1) << c.label;
  }
}

TEST(Worker, RunsStartedEarlierGoOnAndEndedThreadsAreNotKept) {
  Worker worker;
  std::atomic<int> completed{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(worker.start([&](Worker::Run& run) {
      if (run.pause_for(30ms)) ++completed;
    }));
  }
  ASSERT_TRUE(eventually([&] { return completed == 3; }));  // a start stops no earlier run

  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(worker.start([](Worker::Run&) {}));
    ASSERT_TRUE(eventually([&] { return !worker.running(); }));
  }
  EXPECT_EQ(worker.threads_held(), 1u);  // the latest only: the ended ones were joined
}

TEST(Worker, ARunMadeWithoutAWorkerStillEndsItsPauseOnAStop) {
  std::stop_source source;
  Worker::Run run(source.get_token());
  EXPECT_TRUE(run.pause_for(5ms));
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  EXPECT_FALSE(run.pause_for(1h));
  EXPECT_TRUE(run.stop_requested());
}

TEST(Worker, DeliverInlineRunsTheTaskAtOnceOnTheCaller) {
  std::optional<std::thread::id> ran_on;
  deliver_inline([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  deliver_inline({});  // an empty task is nothing to run
}

}  // namespace
}  // namespace quillo
