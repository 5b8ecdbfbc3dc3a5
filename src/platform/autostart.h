#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace quillo {

// The session's autostart registrations, in the shape of the Windows Run key: named string
// values that can be set, queried and deleted. A failure carries its errno code, so access
// denied (permission_denied, operation_not_permitted, read_only_file_system) and not found
// (no_such_file_or_directory) are told apart from the rest.
//
// Each system keeps them its own way, so each build has only its own form, named
// SessionAutostart for the callers.
#ifdef _WIN32

// The Windows form: REG_SZ values of a key below HKEY_CURRENT_USER (the Run key,
// Software\Microsoft\Windows\CurrentVersion\Run, unless another is given), each holding
// the program path in quotes. Names and paths are UTF-8 at this interface.
class RegistryAutostart {
 public:
  explicit RegistryAutostart(std::string key = RUN_KEY);

  // "Opening for writing" creates the key.
  Status set_value(const std::string& name, const std::string& program) const;
  // The program path of the value, its quotes taken off.
  Result<std::string> query_value(const std::string& name) const;
  Status delete_value(const std::string& name) const;

  const std::string& key() const { return key_; }

  static constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

 private:
  std::string key_;
};
using SessionAutostart = RegistryAutostart;

// The user's own registrations: the Run key of HKEY_CURRENT_USER.
inline SessionAutostart session_autostart(const std::filesystem::path& /*config_home*/) {
  return RegistryAutostart();
}

#else

// The freedesktop form: one desktop entry {name}.desktop per value in the autostart folder
// ($XDG_CONFIG_HOME/autostart), whose Exec is the value's program path.
class XdgAutostart {
 public:
  explicit XdgAutostart(std::filesystem::path autostart_folder);

  // "Opening for writing" creates the folder, as the autostart standard expects.
  Status set_value(const std::string& name, const std::string& program) const;
  // The program path of the value.
  Result<std::string> query_value(const std::string& name) const;
  Status delete_value(const std::string& name) const;

  std::filesystem::path entry_path(const std::string& name) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};
using SessionAutostart = XdgAutostart;

// The user's own registrations: the autostart folder of the configuration folder.
inline SessionAutostart session_autostart(const std::filesystem::path& config_home) {
  return XdgAutostart(config_home / "autostart");
}

#endif

}  // namespace quillo
