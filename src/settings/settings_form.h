#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/json_file.h"
#include "settings/settings_schema.h"

namespace quillo {

class SecuritySettings;

// One typed value of the settings page and the schema entry it is filled from and saved to.
struct FormEntry {
  const settings::SettingEntry* setting;
  std::variant<std::string, bool, long long> value;

  const char* key() const { return setting->key; }
  const char* category() const { return setting->category->name; }
  const std::string& text() const { return std::get<std::string>(value); }
  bool flag() const { return std::get<bool>(value); }
  long long number() const { return std::get<long long>(value); }
  Json as_json() const;
};

// The settings page's 36 typed values: every schema entry but the lists, in schema order.
class SettingsForm {
 public:
  SettingsForm();

  // Fills every entry from the store: a flag by the flag rule, a whole number from a
  // number (truncated) or a decimal text (else the default), a text from a text (else its
  // JSON text, null giving the empty text).
  void load_settings_to_vars(const SecuritySettings& store);

  std::vector<FormEntry> entries;
  // The exclusions as the page's list editor holds them; the save writes them when they
  // differ from the store's.
  std::vector<std::string> exclusions;
  FormEntry* find(const std::string& key);
  // The keys of one category, in table order.
  std::vector<std::string> keys_of(const std::string& category) const;
};

}  // namespace quillo
