// Windows gives no change watcher here yet (ReadDirectoryChangesW is still to be written):
// protection walks the watched folders at its own pace instead, as it does on a Linux
// system without notifications.

#include "platform/change_watcher.h"

namespace quillo {

Result<std::unique_ptr<ChangeWatcher>> open_change_watcher(WatchOptions) {
  return Result<std::unique_ptr<ChangeWatcher>>::failure(
      "此系统上的文件变更通知尚不可用", std::make_error_code(std::errc::function_not_supported));
}

bool file_system_notifies(long) { return false; }

}  // namespace quillo
