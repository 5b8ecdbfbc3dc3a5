#pragma once

#include <memory>

#include "platform/notification_sink.h"

namespace quillo {

// The system's notifications: the freedesktop service on Linux, the tray icon's balloon (a
// toast on Windows 10 and later) on Windows. UI thread.
std::shared_ptr<NotificationSink> make_desktop_notifications();

}  // namespace quillo
