#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quillo {

// Hands a completion to the thread it is meant for: the program passes post_to_ui, so a
// completion meant for the UI runs on the UI thread.
using Deliver = std::function<void(std::function<void()>)>;

// Runs the task at once on the calling thread: for engines used without a UI, and tests.
void deliver_inline(std::function<void()> task);

// The background threads of one engine, each run on a std::jthread with its own stop token.
// A stop ends every pause at once, so the process can end within a second. Runs started
// earlier go on until they end or are stopped: a start after a stop does not wait for the
// stopped run, which ends on its own (a file being read finishes first).
//
// start, request_stop, join and shutdown belong to the owner's thread; running and
// live_runs may be read from any thread.
class Worker {
 public:
  // What a running body is given: its own stop request and a pause that the stop cuts short.
  class Run {
   public:
    // While it lives, a stop of the run also calls the function given to on_stop; gone, it
    // is never called again (its destructor waits for a call under way).
    class StopHook {
     public:
      StopHook(const StopHook&) = delete;
      StopHook& operator=(const StopHook&) = delete;
      ~StopHook();

     private:
      friend class Run;
      explicit StopHook(Run& run) : run_(run) {}
      Run& run_;
    };

    explicit Run(std::stop_token token) : token_(std::move(token)) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool stop_requested() const { return token_.stop_requested(); }
    // Waits `length` and returns true; returns false as soon as a stop is requested (at once
    // when it was requested before). A length of zero or less returns without waiting.
    bool pause_for(std::chrono::duration<double> length);
    // For a wait of the body's own that a stop must cut short: the worker calls `wake` from
    // the stopping thread (at once here when the stop came first). One hook at a time; it
    // must not block. A run made without a worker calls it only when already stopped.
    [[nodiscard]] StopHook on_stop(std::function<void()> wake);

   private:
    friend class Worker;
    // What a pause sleeps on, and the body's hook; Worker::request_stop wakes both.
    struct Wake {
      std::mutex mutex;
      std::condition_variable stopped;
      std::function<void()> on_stop;
    };
    Run(std::stop_token token, Wake& wake) : token_(std::move(token)), wake_(&wake) {}

    std::stop_token token_;
    Wake own_wake_;  // a run made without a worker: nobody wakes it
    Wake* wake_ = &own_wake_;
  };
  using Body = std::function<void(Run&)>;

  Worker() = default;
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts `body` on a new thread; runs that have ended are joined first. False once shut
  // down; throws std::system_error when no thread can be made. The body catches its own
  // failures.
  bool start(Body body);
  // Asks every run to stop and returns at once.
  void request_stop();
  // Waits for every run started so far; safe to call any number of times.
  void join();
  // Refuses later starts, stops every run and waits for it; safe to call twice.
  void shutdown();

  // True while a run's body has not returned yet.
  bool running() const { return live_runs_ > 0; }
  int live_runs() const { return live_runs_; }
  bool is_shut_down() const { return shut_down_; }
  // The threads kept for a later join, ended ones included until the next start (tests).
  std::size_t threads_held() const { return threads_.size(); }

 private:
  struct Thread {
    std::atomic<bool> ended{false};
    Run::Wake wake;  // outlives the run, so a stop can always reach it
    std::jthread thread;
  };

  void join_ended();

  std::vector<std::unique_ptr<Thread>> threads_;
  std::atomic<int> live_runs_{0};
  std::atomic<bool> shut_down_{false};
};

}  // namespace quillo
