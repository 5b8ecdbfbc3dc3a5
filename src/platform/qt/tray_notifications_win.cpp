#include <QSystemTrayIcon>

#include "platform/qt/desktop_notifications.h"
#include "platform/qt/qt_paths.h"
#include "platform/qt/system_tray.h"

namespace quillo {
namespace {

// Milliseconds a balloon stays; Windows 10 and later show a toast for its own time.
constexpr int SHOWN_MS = 10000;

// Windows has no notification service apart from the tray: the balloon of the program's
// own icon. Without an icon (no tray, or before it is installed) nothing is shown.
class TrayNotifications : public NotificationSink {
 public:
  void notify(const std::string& summary, const std::string& body) override {
    QSystemTrayIcon* icon = installed_tray_icon();
    if (icon == nullptr || !icon->isVisible() || !QSystemTrayIcon::supportsMessages()) return;
    icon->showMessage(to_qt(summary), to_qt(body), QSystemTrayIcon::Warning, SHOWN_MS);
  }
};

}  // namespace

std::shared_ptr<NotificationSink> make_desktop_notifications() {
  return std::make_shared<TrayNotifications>();
}

}  // namespace quillo
