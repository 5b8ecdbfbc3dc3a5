#include "settings/settings_form.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "settings/security_settings.h"

namespace quillo {
namespace {

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return dump_json(value);
}

long long number_of(const Json& value, long long fallback) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<long long>(d);
    return fallback;
  }
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return n;
  }
  return fallback;
}

}  // namespace

Json FormEntry::as_json() const {
  return std::visit([](const auto& held) { return Json(held); }, value);
}

SettingsForm::SettingsForm() {
  for (const settings::SettingEntry& setting : settings::SCHEMA) {
    if (!setting.on_form()) continue;
    FormEntry entry{&setting, std::string()};
    if (setting.kind == settings::SettingKind::flag) entry.value = false;
    if (setting.kind == settings::SettingKind::number) entry.value = 0LL;
    entries.push_back(std::move(entry));
  }
}

void SettingsForm::load_settings_to_vars(const SecuritySettings& store) {
  exclusions.clear();
  try {
    exclusions = store.get_texts(settings::EXCLUSIONS);
  } catch (const std::exception&) {
    // As for the entries below: a category that is not a map reads as absent.
  }
  for (FormEntry& entry : entries) {
    const settings::SettingEntry& setting = *entry.setting;
    Json value;
    try {
      // The entry's own key once a save has written it, so what acts is what shows.
      value = store.get(setting.category->name, setting.key);
      if (value.is_null() && setting.fill_key != nullptr) {
        value = store.get(setting.category->name, std::string(setting.fill_from()));
      }
    } catch (const std::exception&) {
      // A hand-edited category that is not a map reads as absent here; saving reports it.
    }
    switch (setting.kind) {
      case settings::SettingKind::flag:
        entry.value = setting_is_true(value);
        break;
      case settings::SettingKind::number:
        entry.value = number_of(value, setting.number_default);
        break;
      case settings::SettingKind::choice:
      case settings::SettingKind::text:
      case settings::SettingKind::time:
      case settings::SettingKind::list:
        // The defaults lack a form-only entry, so its own default stands in.
        if (!setting.in_defaults && !setting_is_true(value)) {
          entry.value = std::string(setting.text_default);
        } else {
          entry.value = text_of(value);
        }
        break;
    }
  }
}

FormEntry* SettingsForm::find(const std::string& key) {
  for (FormEntry& entry : entries) {
    if (entry.key() == key) return &entry;
  }
  return nullptr;
}

std::vector<std::string> SettingsForm::keys_of(const std::string& category) const {
  std::vector<std::string> keys;
  for (const FormEntry& entry : entries) {
    if (entry.category() == category) keys.push_back(entry.key());
  }
  return keys;
}

}  // namespace quillo
