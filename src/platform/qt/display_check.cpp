/*
 * Tests the display by connecting to it and closing again at once, with QT_QPA_PLATFORM choosing
 * the test. Offscreen, minimal and vnc pass untested, a value starting with wayland tries the
 * compositor's socket, and the rest, an unset variable included, must reach an X server.
 */
#include "platform/qt/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quillo {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool wayland_reachable() {
  const std::string display = env("WAYLAND_DISPLAY");
  if (display.empty()) return false;
  // "wayland-0" with the runtime folder "/run/user/1000" gives "/run/user/1000/wayland-0"; an
  // absolute value is the socket's path already.
  const std::string socket_path =
      display.front() == '/' ? display : env("XDG_RUNTIME_DIR") + "/" + display;
  sockaddr_un address{};
  // Equal length is refused too, since the copy below includes the terminating zero.
  if (socket_path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::optional<std::string> x11_problem() {
  const std::string display = env("DISPLAY");
  if (display.empty()) return "无法连接显示服务器: 未设置 DISPLAY";
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const int error = xcb_connection_has_error(connection);
  // xcb_connect returns an object even on failure, and that one must be released too.
  xcb_disconnect(connection);
  if (error != 0) return "无法连接显示服务器: " + display;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gui_unavailable_reason() {
  const std::string platform = env("QT_QPA_PLATFORM");
  if (platform.rfind("offscreen", 0) == 0 || platform.rfind("minimal", 0) == 0 ||
      platform.rfind("vnc", 0) == 0) {
    return std::nullopt;
  }
  if (platform.rfind("wayland", 0) == 0) {
    if (wayland_reachable()) return std::nullopt;
    // A list such as "wayland;xcb" allows X11 as a fallback, so the X server is tried next.
    if (platform.find("xcb") == std::string::npos) {
      return "无法连接显示服务器: 无法连接 Wayland 显示 " + env("WAYLAND_DISPLAY");
    }
  }
  return x11_problem();
}

}  // namespace quillo
