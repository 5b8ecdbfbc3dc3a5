#pragma once

#include "platform/notification_sink.h"

namespace quillo {

// The freedesktop notification service on the session bus. Each call is sent without
// waiting for the answer; without a session bus or a service nothing is shown and nothing
// is reported. UI thread.
class DbusNotifications : public NotificationSink {
 public:
  DbusNotifications();
  void notify(const std::string& summary, const std::string& body) override;

 private:
  bool bus_known_ = false;
};

}  // namespace quillo
