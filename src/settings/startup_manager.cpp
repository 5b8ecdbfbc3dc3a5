#include "settings/startup_manager.h"

#include <unistd.h>

#include <exception>
#include <vector>

#include "platform/console.h"

namespace quillo {

std::string own_executable_path() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

StartupManager::StartupManager(XdgAutostart autostart, std::function<std::string()> own_path)
    : autostart_(std::move(autostart)), own_path_(std::move(own_path)) {}

OpResult StartupManager::add_to_startup(const std::string& app_name,
                                        std::optional<std::string> app_path) {
  try {
    const std::string path = app_path ? *app_path : own_path_();
    const AutostartOutcome set = autostart_.set_value(app_name, path);
    if (set.failure == AutostartFailure::access_denied) return {false, "需要管理员权限"};
    if (!set.ok()) return {false, "添加失败: " + set.error};
    console_line("✅ 已添加到开机自启动: " + app_name);
    return {true, "已添加到开机自启动"};
  } catch (const std::exception& e) {
    return {false, std::string("添加失败: ") + e.what()};
  }
}

OpResult StartupManager::remove_from_startup(const std::string& app_name) {
  try {
    const AutostartOutcome removed = autostart_.delete_value(app_name);
    if (removed.failure == AutostartFailure::not_found) return {false, "未找到自启动项"};
    if (!removed.ok()) return {false, "移除失败: " + removed.error};
    console_line("✅ 已从开机自启动移除: " + app_name);
    return {true, "已从开机自启动移除"};
  } catch (const std::exception& e) {
    return {false, std::string("移除失败: ") + e.what()};
  }
}

std::pair<bool, std::optional<std::string>> StartupManager::is_in_startup(
    const std::string& app_name) {
  try {
    AutostartOutcome found = autostart_.query_value(app_name);
    if (!found.ok()) return {false, std::nullopt};
    return {true, std::move(found.data)};
  } catch (const std::exception&) {
    return {false, std::nullopt};
  }
}

}  // namespace quillo
