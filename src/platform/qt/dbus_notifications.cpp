#include "platform/qt/dbus_notifications.h"

#include "platform/qt/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>
#include <filesystem>

namespace quillo {
namespace {

constexpr const char* APP_NAME = "Quillo安全卫士";
// Milliseconds a notification stays, for services that honour it.
constexpr int EXPIRE_MS = 10000;

// Without an address the bus library would try to launch a bus of its own, which can wait on
// the X server; the notification is then not worth it.
bool session_bus_known() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

}  // namespace

DbusNotifications::DbusNotifications() : bus_known_(session_bus_known()) {}

void DbusNotifications::notify(const std::string& summary, const std::string& body) {
  if (!bus_known_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                     "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  call << QString::fromUtf8(APP_NAME) << 0u << QString("security-high")
       << QString::fromUtf8(summary.data(), static_cast<qsizetype>(summary.size()))
       << QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())) << QStringList()
       << QVariantMap() << EXPIRE_MS;
  // The answer (the notification's id, or the error of a missing service) is not wanted.
  (void)bus.asyncCall(call);
}

std::shared_ptr<NotificationSink> make_desktop_notifications() {
  return std::make_shared<DbusNotifications>();
}

}  // namespace quillo
