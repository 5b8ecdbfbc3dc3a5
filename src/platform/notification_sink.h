#pragma once

#include <string>

namespace quillo {

// A desktop notification service. `notify` hands a notification over and returns at once;
// a service that is missing or does not answer is no failure of the caller.
class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  virtual void notify(const std::string& summary, const std::string& body) = 0;
};

}  // namespace quillo
