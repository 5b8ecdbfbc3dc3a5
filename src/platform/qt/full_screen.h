#pragma once

namespace quillo {

// Whether the window that has the focus fills the screen (a game, a film, a presentation):
// on X11 the active window's _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN; on Windows the
// shell says the user is busy in a full-screen program or presenting. False wherever it
// cannot be told (no X server, Wayland).
bool foreground_is_full_screen();

}  // namespace quillo
