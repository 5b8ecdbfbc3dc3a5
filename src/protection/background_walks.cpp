/*
 * Runs a round's walks one after another on a single low-priority thread. ask() sets bits in
 * asked_ under the mutex; loop() takes one, walks without the lock and reports through done_.
 * Setting ending_ makes both the wait and the walk's keep_going give up, so stop() can join.
 */
#include "protection/background_walks.h"

#include <exception>
#include <string>

#include "platform/cpu_budget.h"
#include "protection/protection_round.h"

namespace quillo {

BackgroundWalks::BackgroundWalks(ProtectionRound& round, Worker::Run& run, Done done)
    : round_(round), run_(run), done_(std::move(done)), thread_([this] { loop(); }) {}

BackgroundWalks::~BackgroundWalks() { stop(); }

void BackgroundWalks::ask(Walk walk) {
  {
    std::lock_guard lock(mutex_);
    asked_ |= walk;
  }
  wake_.notify_one();
}

bool BackgroundWalks::idle() const {
  std::lock_guard lock(mutex_);
  return asked_ == 0 && !walking_;
}

void BackgroundWalks::stop() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackgroundWalks::loop() {
  lower_this_thread_priority();
  const auto keep_going = [this] {
    if (run_.stop_requested()) return false;
    std::lock_guard lock(mutex_);
    return !ending_;
  };
  for (;;) {
    Walk walk;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || asked_ != 0; });
      if (ending_) return;
      // The widest walk asked for; a walk of everything covers the others.
      walk = (asked_ & full) ? full : (asked_ & unseen) ? unseen : parts;
      // Asked for parts and unseen (3), the loop walks unseen and leaves 1, so parts comes next.
      asked_ = walk == full ? 0 : asked_ & ~unsigned(walk);
      walking_ = true;
    }
    const auto began = std::chrono::steady_clock::now();
    Status status;
    try {
      status = walk == full     ? round_.walk_cycle(keep_going)
               : walk == unseen ? round_.walk_unseen(keep_going)
                                : round_.walk_parts(keep_going);
    } catch (const std::exception& e) {
      status = Status::failure(e.what());
    }
    // Comes before the lock is taken, since keep_going locks the same mutex; done_ may therefore
    // call ask(), and idle() stays false until it returns.
    if (keep_going()) done_(walk, status, began);
    std::lock_guard lock(mutex_);
    walking_ = false;
  }
}

}  // namespace quillo
