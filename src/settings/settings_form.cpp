#include "settings/settings_form.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "settings/security_settings.h"

namespace quillo {
namespace {

struct Row {
  const char* key;
  FormKind kind;
  const char* category;
};

constexpr Row ROWS[] = {
    {"language", FormKind::text, "general"},
    {"theme", FormKind::text, "general"},
    {"start_with_windows", FormKind::flag, "general"},
    {"minimize_to_tray", FormKind::flag, "general"},
    {"show_notifications", FormKind::flag, "general"},
    {"check_updates", FormKind::flag, "general"},
    {"auto_update", FormKind::flag, "general"},
    {"realtime_protection", FormKind::flag, "protection"},
    {"cloud_protection", FormKind::flag, "protection"},
    {"auto_quarantine", FormKind::flag, "protection"},
    {"scan_compressed", FormKind::flag, "protection"},
    {"heuristic_scan", FormKind::flag, "protection"},
    {"monitor_usb", FormKind::flag, "protection"},
    {"monitor_network", FormKind::flag, "protection"},
    {"protection_level", FormKind::text, "protection"},
    {"scan_sensitivity", FormKind::text, "scan"},
    {"scan_archives", FormKind::flag, "scan"},
    {"scan_pup", FormKind::flag, "scan"},
    {"scan_memory", FormKind::flag, "scan"},
    {"scan_startup", FormKind::flag, "scan"},
    {"scan_schedule", FormKind::text, "scan"},
    {"scan_time", FormKind::text, "scan"},
    {"auto_clean_temp", FormKind::flag, "cleanup"},
    {"auto_clean_logs", FormKind::flag, "cleanup"},
    {"auto_clean_cache", FormKind::flag, "cleanup"},
    {"clean_recycle_bin", FormKind::flag, "cleanup"},
    {"clean_days", FormKind::number, "cleanup"},
    {"game_mode", FormKind::flag, "performance"},
    {"cpu_usage_limit", FormKind::number, "performance"},
    {"memory_optimization", FormKind::flag, "performance"},
    {"show_performance_widget", FormKind::flag, "performance"},
    {"enable_debug", FormKind::flag, "advanced"},
    {"enable_logging", FormKind::flag, "advanced"},
    {"log_level", FormKind::text, "advanced"},
    {"proxy_server", FormKind::text, "advanced"},
    {"password_protect", FormKind::flag, "advanced"},
};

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
  switch (kind) {
    case FormKind::flag:
      return flag();
    case FormKind::number:
      return number();
    case FormKind::text:
      break;
  }
  return text();
}

SettingsForm::SettingsForm() {
  for (const Row& row : ROWS) {
    FormEntry entry{row.key,
                    row.kind,
                    row.category,
                    std::string(row.key) == "protection_level" ? "level" : row.key,
                    {}};
    if (row.kind == FormKind::flag) entry.value = false;
    if (row.kind == FormKind::number) entry.value = 0LL;
    entries.push_back(std::move(entry));
  }
}

void SettingsForm::load_settings_to_vars(const SecuritySettings& store) {
  const Json& defaults = SecuritySettings::default_settings();
  for (FormEntry& entry : entries) {
    Json value;
    try {
      value = store.get(entry.category, entry.fill_key);
    } catch (const std::exception&) {
      // A hand-edited category that is not a map reads as absent here; saving reports it.
    }
    switch (entry.kind) {
      case FormKind::flag:
        entry.value = setting_is_true(value);
        break;
      case FormKind::number: {
        const Json fallback = defaults.at(entry.category).value(entry.key, Json(0));
        entry.value = number_of(value, fallback.get<long long>());
        break;
      }
      case FormKind::text:
        // The level is read from "level" and is "medium" unless that counts as true.
        if (entry.key == "protection_level" && !setting_is_true(value)) {
          entry.value = std::string("medium");
        } else {
          entry.value = text_of(value);
        }
        break;
    }
  }
}

FormEntry* SettingsForm::find(const std::string& key) {
  for (FormEntry& entry : entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::vector<std::string> SettingsForm::keys_of(const std::string& category) const {
  std::vector<std::string> keys;
  for (const FormEntry& entry : entries) {
    if (entry.category == category) keys.push_back(entry.key);
  }
  return keys;
}

}  // namespace quillo
