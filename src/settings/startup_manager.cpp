/*
 * Writes, deletes and looks up one named autostart entry through the SessionAutostart it holds,
 * and turns each status into a result for the caller. A change yields a success flag with a
 * message to show. Exceptions derived from std::exception become failed results too, so callers
 * need only check what is returned.
 */
#include "settings/startup_manager.h"

#include <exception>
#include <system_error>

#include "platform/console.h"
#include "platform/fs_ops.h"

namespace quillo {

StartupManager::StartupManager(SessionAutostart autostart, std::function<std::string()> own_path)
    : autostart_(std::move(autostart)), own_path_(std::move(own_path)) {}

OpResult StartupManager::add_to_startup(const std::string& app_name,
                                        std::optional<std::string> app_path) {
  try {
    const std::string path = app_path ? *app_path : own_path_();
    const Status set = autostart_.set_value(app_name, path);
    // Must come before the general failure test, which would otherwise report a refusal as an
    // ordinary error.
    if (is_access_refused(set.code())) return {false, "需要管理员权限"};
    if (!set) return {false, "添加失败: " + set.error()};
    console_line("✅ 已添加到开机自启动: " + app_name);
    return {true, "已添加到开机自启动"};
  } catch (const std::exception& e) {
    return {false, std::string("添加失败: ") + e.what()};
  }
}

OpResult StartupManager::remove_from_startup(const std::string& app_name) {
  try {
    const Status removed = autostart_.delete_value(app_name);
    // An absent entry counts as failure, so removing twice gives false the second time.
    if (removed.is(std::errc::no_such_file_or_directory)) return {false, "未找到自启动项"};
    if (!removed) return {false, "移除失败: " + removed.error()};
    console_line("✅ 已从开机自启动移除: " + app_name);
    return {true, "已从开机自启动移除"};
  } catch (const std::exception& e) {
    return {false, std::string("移除失败: ") + e.what()};
  }
}

std::pair<bool, std::optional<std::string>> StartupManager::is_in_startup(
    const std::string& app_name) {
  try {
    Result<std::string> found = autostart_.query_value(app_name);
    // A failed lookup for whatever reason gives the same answer as a missing entry.
    if (!found) return {false, std::nullopt};
    return {true, std::move(found).value()};
  } catch (const std::exception&) {
    return {false, std::nullopt};
  }
}

}  // namespace quillo
