/*
 * Turns a schema entry's default into JSON by its kind: a bool, an int, an empty array for a list,
 * otherwise a text.
 */
#include "settings/settings_schema.h"

namespace quillo::settings {

Json default_value(const SettingEntry& entry) {
  switch (entry.kind) {
    case SettingKind::flag:
      return entry.flag_default;
    case SettingKind::number:
      return entry.number_default;
    case SettingKind::list:
      return Json::array();
    case SettingKind::choice:
    case SettingKind::text:
    case SettingKind::time:
      break;
  }
  return entry.text_default;
}

}  // namespace quillo::settings
