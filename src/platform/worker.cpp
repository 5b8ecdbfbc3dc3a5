#include "platform/worker.h"

namespace quillo {

void deliver_inline(std::function<void()> task) {
  if (task) task();
}

bool Worker::Run::pause_for(std::chrono::duration<double> length) {
  if (length.count() <= 0) return !stop_requested();
  // Longer than anyone waits, and short enough for the steady clock's nanoseconds.
  const auto limit = std::chrono::hours(24 * 365);
  const auto wait = length < limit ? std::chrono::ceil<std::chrono::nanoseconds>(length)
                                   : std::chrono::nanoseconds(limit);
  // No std::stop_callback here: with mingw's libstdc++ its destructor can wait forever for a
  // callback that a stop on another thread has just run. The worker wakes the pause itself.
  const auto end = std::chrono::steady_clock::now() + wait;
  // A run made without a worker is woken by nobody: it looks at the stop now and then.
  const auto slice = wake_ == &own_wake_ ? std::chrono::nanoseconds(std::chrono::milliseconds(10))
                                         : std::chrono::nanoseconds(limit);
  std::unique_lock lock(wake_->mutex);
  while (!stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    wake_->stopped.wait_until(lock, std::min(end, now + slice));
  }
  return !stop_requested();
}

Worker::Run::StopHook Worker::Run::on_stop(std::function<void()> wake) {
  std::lock_guard lock(wake_->mutex);
  // Under the lock that request_stop takes after its stop: either it sees the hook, or the
  // stop is seen here.
  if (stop_requested()) {
    wake();
  } else {
    wake_->on_stop = std::move(wake);
  }
  return StopHook(*this);
}

Worker::Run::StopHook::~StopHook() {
  std::lock_guard lock(run_.wake_->mutex);
  run_.wake_->on_stop = nullptr;
}

Worker::~Worker() { shutdown(); }

bool Worker::start(Body body) {
  if (shut_down_) return false;
  join_ended();
  auto slot = std::make_unique<Thread>();
  Thread* const state = slot.get();
  ++live_runs_;
  try {
    slot->thread = std::jthread([this, state, body = std::move(body)](std::stop_token token) {
      {
        Run run(std::move(token), state->wake);
        body(run);
      }
      state->ended = true;
      --live_runs_;
    });
  } catch (...) {
    --live_runs_;
    throw;
  }
  threads_.push_back(std::move(slot));
  return true;
}

void Worker::request_stop() {
  for (const auto& slot : threads_) {
    slot->thread.request_stop();
    // The pause looks at the stop under this lock, so this cannot come between its look and
    // its sleep.
    std::lock_guard lock(slot->wake.mutex);
    slot->wake.stopped.notify_all();
    if (slot->wake.on_stop) slot->wake.on_stop();
  }
}

void Worker::join() {
  for (const auto& slot : threads_) {
    if (slot->thread.joinable()) slot->thread.join();
  }
  threads_.clear();
}

void Worker::shutdown() {
  shut_down_ = true;
  request_stop();
  join();
}

void Worker::join_ended() {
  std::erase_if(threads_, [](const std::unique_ptr<Thread>& slot) {
    if (!slot->ended) return false;
    slot->thread.join();  // its body has returned: this returns at once
    return true;
  });
}

}  // namespace quillo
