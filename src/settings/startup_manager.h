/*
 * Declares the object through which the rest of the program controls its own start with the
 * session. It holds the autostart backend and a function that supplies the path to register when
 * the caller gives none.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/autostart.h"
#include "platform/own_program.h"
#include "platform/result.h"

namespace quillo {

inline constexpr const char* APP_NAME = "QuilloSecurityGuard";

// Registers the program to start with the session, removes and looks up the registration.
class StartupManager {
 public:
  explicit StartupManager(SessionAutostart autostart,
                          std::function<std::string()> own_path = own_executable_path);

  OpResult add_to_startup(const std::string& app_name = APP_NAME,
                          std::optional<std::string> app_path = std::nullopt);
  OpResult remove_from_startup(const std::string& app_name = APP_NAME);
  std::pair<bool, std::optional<std::string>> is_in_startup(const std::string& app_name = APP_NAME);

  const SessionAutostart& autostart() const { return autostart_; }

 private:
  SessionAutostart autostart_;
  // Called at each registration that lacks a path, not at construction, so an exception from it
  // becomes a failed result.
  std::function<std::string()> own_path_;
};

}  // namespace quillo
