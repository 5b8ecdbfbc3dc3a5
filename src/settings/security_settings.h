#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/json_file.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "scan/scan_rules.h"
#include "settings/settings_schema.h"

namespace quillo {

// A settings.json larger than this (64 MiB; a real one is under 2 KiB) is not read: it is
// moved aside and the defaults serve.
inline constexpr std::uintmax_t SETTINGS_FILE_MAX_BYTES = std::uintmax_t{64} << 20;

// An exclusion that is not an absolute path would depend on the folder the program was
// started from (autostart starts it from "/"): it is refused, with this line.
bool is_relative_exclusion(const std::string& text);
inline std::string relative_exclusion_line(const std::string& text) {
  return "⚠️ 排除项 \"" + text + "\" 不是绝对路径，已忽略";
}

// How every reader tests a setting as a flag: anything but false, null, 0, an empty text,
// an empty list and an empty map is true; an absent key reads as null.
bool setting_is_true(const Json& value);

// The user's settings: six categories of key/value pairs, merged over the built-in
// defaults and written whole to settings.json after every change. UI thread only.
class SecuritySettings {
 public:
  // The program writes the file when it is missing and sets aside one that cannot be loaded;
  // a reader of the same folder (the command-line scanner) never writes and takes the
  // defaults for what it cannot load.
  enum class Mode { program, read_only };
  explicit SecuritySettings(const std::filesystem::path& data_folder, NowFn now = system_now,
                            Mode mode = Mode::program);

  bool load_settings();
  Status save_settings();
  static Json deep_merge(const Json& defaults, const Json& loaded);

  // The value, or null when the category or key is absent. Throws when the category's
  // stored value is not a map (only a hand-edited file makes one).
  Json get(const std::string& category, const std::string& key) const;
  // The category's whole map, or an empty map when absent.
  Json get(const std::string& category) const;
  // The typed reads of one schema entry, which throw as `get` does.
  Json get(const settings::SettingEntry& entry) const;
  // By the flag rule above.
  bool get_bool(const settings::SettingEntry& entry) const;
  // A number entry's stored number brought into its range (a decimal truncated), or its
  // default when the stored value is not a number.
  int get_int(const settings::SettingEntry& entry) const;
  // The checked reads of the settings that steer the engines: a stored value of another
  // kind than the entry's (a hand-edited file) gives the default, with one console line for
  // each such key and value. An absent key gives the default silently.
  bool get_flag(const settings::SettingEntry& entry) const;
  std::string get_text(const settings::SettingEntry& entry) const;
  // A list's texts; an item that is not a text is left out.
  std::vector<std::string> get_texts(const settings::SettingEntry& entry) const;
  // The failure of the save when the file could not be written (the value is kept in
  // memory).
  Status set(const std::string& category, const std::string& key, Json value);
  Status set(const settings::SettingEntry& entry, Json value);
  bool add_exclusion(const std::string& path);
  bool remove_exclusion(const std::string& path);
  bool reset_to_default();

  const std::filesystem::path& config_file() const { return config_file_; }
  const Json& settings() const { return settings_; }
  static const Json& default_settings();

 private:
  const Json& category_map(const std::string& category) const;
  void warn_relative_exclusions() const;
  // Says once per key and value that the stored value is not of the entry's kind.
  void warn_wrong_kind(const settings::SettingEntry& entry, const Json& value,
                       const std::string& outcome) const;

  std::filesystem::path config_file_;
  NowFn now_;
  Mode mode_;
  Json settings_;
  // A file that failed to load and could not be copied aside is never overwritten.
  std::optional<std::string> save_blocked_;
  mutable std::set<std::string> warned_;
};

// The exclusions, how files are judged and the processor limit, as a worker starting now
// keeps them: a scan opens archives by "scan_archives", protection by "scan_compressed".
enum class RulesFor { scans, protection };
ScanRules scan_rules(const SecuritySettings& settings, RulesFor purpose = RulesFor::scans);

}  // namespace quillo
