/*
 * Opens its own X connection for each call and follows two properties: the root window's active
 * window, then that window's list of states, which is searched for the full-screen atom. A step
 * that fails or finds nothing ends in false.
 */
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/qt/full_screen.h"

namespace quillo {
namespace {

// Replies come from malloc, so free releases them; a null reply is simply an empty pointer.
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  // The 1 asks only for an atom that already exists. One that nobody has created comes back as
  // none, and no window can carry it.
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
      connection, 1, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                          &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The values of a property, or nothing.
XcbReply<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window,
                                            xcb_atom_t name, xcb_atom_t type) {
  // Reads from the start at most 64 units of 32 bits, so up to 64 atoms; states beyond that are
  // not seen.
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, name, type, 0, 64);
  return {xcb_get_property_reply(connection, cookie, nullptr), &std::free};
}

}  // namespace

bool foreground_is_full_screen() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // Held before the error check, because a failed connection needs its disconnect as well.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> held(connection,
                                                                          &xcb_disconnect);
  if (xcb_connection_has_error(connection)) return false;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // A DISPLAY of ":0.1" gives screen number 1, so one step leads to the second screen's root.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return false;
  const xcb_atom_t active = atom(connection, "_NET_ACTIVE_WINDOW");
  const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
  const xcb_atom_t full = atom(connection, "_NET_WM_STATE_FULLSCREEN");
  if (active == XCB_ATOM_NONE || state == XCB_ATOM_NONE || full == XCB_ATOM_NONE) return false;
  const auto focused = property(connection, screens.data->root, active, XCB_ATOM_WINDOW);
  // The length is in bytes: a window id takes 4, and a missing property gives 0.
  if (!focused || xcb_get_property_value_length(focused.get()) < 4) return false;
  const xcb_window_t window =
      *static_cast<const xcb_window_t*>(xcb_get_property_value(focused.get()));
  if (window == XCB_WINDOW_NONE) return false;
  // The window can close between the two requests; the reply is then null.
  const auto states = property(connection, window, state, XCB_ATOM_ATOM);
  if (!states) return false;
  const int count = xcb_get_property_value_length(states.get()) / 4;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(states.get()));
  for (int i = 0; i < count; ++i) {
    if (atoms[i] == full) return true;
  }
  return false;
}

}  // namespace quillo
