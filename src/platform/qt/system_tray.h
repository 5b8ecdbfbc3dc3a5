#pragma once

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace quillo {

// What the tray menu does.
struct TrayActions {
  std::function<void()> open_console;
  std::function<void()> quick_scan;
  std::function<void()> toggle_protection;
  std::function<bool()> protection_on;  // the check mark of the protection entry
  std::function<void()> quit;
};

// An icon in the desktop's notification area with the program's menu. Tests give a fake
// where the desktop has no tray.
class SystemTray {
 public:
  virtual ~SystemTray() = default;
  virtual void install(TrayActions actions) = 0;
};

// The desktop's tray, or none when the desktop has no notification area.
std::unique_ptr<SystemTray> make_desktop_tray();
// The icon of the desktop tray while one is installed, else null; UI thread.
QSystemTrayIcon* installed_tray_icon();

}  // namespace quillo
