#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillo {

// The session's autostart registrations, in the shape of the Windows Run key: named string
// values that can be set, queried and deleted. Failures tell access denied and not found
// apart from the rest.
enum class AutostartFailure { none, access_denied, not_found, other };

struct AutostartOutcome {
  AutostartFailure failure = AutostartFailure::none;
  std::string error;  // the platform's text of a failure
  std::string data;   // the value read by query_value
  bool ok() const { return failure == AutostartFailure::none; }
};

// The freedesktop form: one desktop entry {name}.desktop per value in the autostart folder
// ($XDG_CONFIG_HOME/autostart), whose Exec is the value's program path.
class XdgAutostart {
 public:
  explicit XdgAutostart(std::filesystem::path autostart_folder);

  // "Opening for writing" creates the folder, as the autostart standard expects.
  AutostartOutcome set_value(const std::string& name, const std::string& program) const;
  AutostartOutcome query_value(const std::string& name) const;
  AutostartOutcome delete_value(const std::string& name) const;

  std::filesystem::path entry_path(const std::string& name) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace quillo
