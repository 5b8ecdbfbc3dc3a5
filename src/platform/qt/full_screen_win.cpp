/*
 * Asks the shell for the user's notification state anew on each call; a failed query counts as not
 * full screen.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/qt/full_screen.h"

namespace quillo {

bool foreground_is_full_screen() {
  QUERY_USER_NOTIFICATION_STATE state{};
  if (FAILED(::SHQueryUserNotificationState(&state))) return false;
  return state == QUNS_BUSY || state == QUNS_RUNNING_D3D_FULL_SCREEN ||
         state == QUNS_PRESENTATION_MODE;
}

}  // namespace quillo
