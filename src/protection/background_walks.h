#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/result.h"
#include "platform/worker.h"

namespace quillo {

class ProtectionRound;

// The walks of a round watched by notifications, on a thread of their own, so that the
// events' thread takes every change at once whatever is being walked. Walks asked for while
// one runs wait for it and are merged: a walk of everything covers the others.
class BackgroundWalks {
 public:
  enum Walk : unsigned {
    parts = 1,   // the unwatched parts and the volumes walked here
    unseen = 2,  // everything, checking only files never seen (after lost changes)
    full = 4,    // everything, checking what is new or due
  };
  // Told on the walk's thread when a walk has ended, with how it ended and when it began.
  using Done = std::function<void(Walk walk, const Status& status,
                                  std::chrono::steady_clock::time_point began)>;

  BackgroundWalks(ProtectionRound& round, Worker::Run& run, Done done);
  ~BackgroundWalks();
  BackgroundWalks(const BackgroundWalks&) = delete;
  BackgroundWalks& operator=(const BackgroundWalks&) = delete;

  void ask(Walk walk);
  // Nothing asked for and nothing being walked.
  bool idle() const;
  // Ends the thread after the file it is checking; safe to call twice. The run's stop must
  // have been asked for, or `stop` is what ends the walk under way.
  void stop();

 private:
  void loop();

  ProtectionRound& round_;
  Worker::Run& run_;
  Done done_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  unsigned asked_ = 0;
  bool walking_ = false;
  bool ending_ = false;
  std::thread thread_;  // last: started once the fields it uses are made
};

}  // namespace quillo
