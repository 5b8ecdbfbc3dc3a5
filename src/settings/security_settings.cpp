/*
 * Holds the settings as one JSON tree, read from settings.json over the schema's defaults and
 * written back whole after each change. The typed getters deal with values of the wrong kind or
 * out of range as they are read, and leave the stored value alone. Changes go into the tree first
 * and then to disk, so a failed save still leaves them in force for this run. While save_blocked_
 * holds a reason, each save fails with it. At the end, scan_rules turns the settings into the
 * plain limits and switches of a scan.
 */
#include "settings/security_settings.h"

#include <algorithm>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/fs_ops.h"
#include "platform/native.h"

namespace quillo {

// Truth by emptiness, not by meaning: 0, 0.0, empty text, an empty list or map and null are false,
// while the text "false" is true because it is not empty. Only get_bool reads this way; get_flag
// takes nothing but a real boolean.
bool setting_is_true(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();  // lists and maps
}

// Built once, on the first call, and shared by reference, so callers copy it before changing
// anything. An entry outside in_defaults has no key here; the typed getters still find its default
// in the entry itself.
const Json& SecuritySettings::default_settings() {
  static const Json defaults = [] {
    Json d = Json::object();
    for (const settings::SettingEntry& entry : settings::SCHEMA) {
      if (entry.in_defaults) d[entry.category->name][entry.key] = settings::default_value(entry);
    }
    return d;
  }();
  return defaults;
}

SecuritySettings::SecuritySettings(const std::filesystem::path& data_folder, NowFn now, Mode mode)
    : config_file_(data_folder / "settings.json"), now_(std::move(now)), mode_(mode) {
  // Filled before loading, so no save can get through in this mode.
  if (mode_ == Mode::read_only) save_blocked_ = "设置以只读方式打开";
  load_settings();
}

// False means that a file was there but could not be used, and the defaults stand in. A missing
// file is a success. The read-only branch only reads: it creates, moves and cleans up nothing on
// disk.
bool SecuritySettings::load_settings() {
  if (mode_ == Mode::read_only) {
    settings_ = default_settings();
    if (!path_exists(config_file_)) return true;
    Result<Json> parsed = read_json_file(config_file_, SETTINGS_FILE_MAX_BYTES);
    if (!parsed || !parsed.value().is_object()) {
      console_line("⚠️ 设置文件无法加载，使用默认设置: " +
                   (parsed ? std::string("文件内容不是 JSON 对象") : parsed.error()));
      return false;
    }
    settings_ = deep_merge(default_settings(), parsed.value());
    warn_relative_exclusions();
    return true;
  }
  remove_stale_temp_files(config_file_);
  if (!path_exists(config_file_)) {
    settings_ = default_settings();  // a copy: nothing shared with the defaults
    (void)save_settings();
    console_line("✅ 设置已加载: " + utf8_text(config_file_));
    return true;
  }
  Result<Json> parsed = read_json_file(config_file_, SETTINGS_FILE_MAX_BYTES);
  std::string error;
  if (!parsed) {
    error = parsed.error();
  } else if (!parsed.value().is_object()) {
    error = "文件内容不是 JSON 对象";
  } else {
    // Merged rather than assigned, so a setting the file does not mention gets its default, and a
    // key the schema does not know is kept and saved again.
    settings_ = deep_merge(default_settings(), parsed.value());
    console_line("✅ 设置已加载: " + utf8_text(config_file_));
    warn_relative_exclusions();
    return true;
  }
  // The file holds the user's settings: keep it before the next save replaces it.
  const SetAside aside =
      set_aside_unloadable(config_file_, parsed.is(QuilloError::too_large), now_);
  console_line("❌ 加载设置失败: " + error + aside.note());
  // Without a copy elsewhere, this file is the only one with the user's settings, so saving is
  // blocked for this object. A file that was kept but not moved does not block: it stays until a
  // later change saves over it.
  if (!aside.kept) save_blocked_ = "无法加载的原设置文件无法备份 (" + aside.error + ")，不覆盖它";
  settings_ = default_settings();
  // A file moved away leaves the name free, as on a first run.
  if (aside.moved) (void)save_settings();
  return false;
}

Status SecuritySettings::save_settings() {
  // Each step runs only if the one before succeeded, and the first failure is both printed and
  // returned. Callers that drop the status rely on that console line.
  Status written =
      save_blocked_ ? Status::failure(*save_blocked_) : create_folders(config_file_.parent_path());
  if (written) written = write_json_file(config_file_, settings_);
  if (!written) {
    console_line("❌ 保存设置失败: " + written.error());
    return written;
  }
  console_line("💾 设置已保存");
  return {};
}

// Only maps are merged, level by level; anything else in `loaded` replaces the default whole.
// Defaults of x=1, y=2 in a category and a file with x=5 give x=5, y=2. Lists are not joined, so
// an item the user removed does not come back from the defaults. `loaded` must be a map, which
// load_settings checks first.
Json SecuritySettings::deep_merge(const Json& defaults, const Json& loaded) {
  Json result = defaults;
  for (const auto& [key, value] : loaded.items()) {
    auto existing = result.find(key);
    if (existing != result.end() && existing->is_object() && value.is_object()) {
      *existing = deep_merge(*existing, value);
    } else {
      result[key] = value;
    }
  }
  return result;
}

// The reference points into settings_ and must not be kept across a change. An absent category
// reads as an empty map, but one of another kind throws: a hand-edited file can put a number where
// a map belongs, since deep_merge lets it replace the default.
const Json& SecuritySettings::category_map(const std::string& category) const {
  static const Json empty = Json::object();
  const auto it = settings_.find(category);
  if (it == settings_.end()) return empty;
  if (!it->is_object()) throw std::runtime_error("设置类别 \"" + category + "\" 不是映射");
  return *it;
}

Json SecuritySettings::get(const std::string& category, const std::string& key) const {
  const Json& map = category_map(category);
  const auto it = map.find(key);
  // Null stands for "not set". The typed getters take it, stored or absent, as a reason to use the
  // default without a warning.
  return it == map.end() ? Json() : *it;
}

Json SecuritySettings::get(const std::string& category) const { return category_map(category); }

Json SecuritySettings::get(const settings::SettingEntry& entry) const {
  return get(entry.category->name, entry.key);
}

bool SecuritySettings::get_bool(const settings::SettingEntry& entry) const {
  return setting_is_true(get(entry));
}

int SecuritySettings::get_int(const settings::SettingEntry& entry) const {
  const Json value = get(entry);
  if (!value.is_number()) {
    if (!value.is_null())
      warn_wrong_kind(entry, value, "使用默认值 " + std::to_string(entry.number_default));
    return entry.number_default;
  }
  // Clamped as a double before the cast, because a huge number would not fit an int. With a range
  // of 1 to 100, 1e300 reads as 100, -5 as 1 and 2.9 as 2. No warning is given for a number out of
  // range.
  return static_cast<int>(
      std::clamp<double>(value.get<double>(), entry.range.low, entry.range.high));
}

// Strict where get_bool is lenient: a 1 or the text "true" is a wrong kind here, warned about and
// answered with the default.
bool SecuritySettings::get_flag(const settings::SettingEntry& entry) const {
  const Json value = get(entry);
  if (value.is_boolean()) return value.get<bool>();
  if (!value.is_null())
    warn_wrong_kind(entry, value, entry.flag_default ? "使用默认值 true" : "使用默认值 false");
  return entry.flag_default;
}

std::string SecuritySettings::get_text(const settings::SettingEntry& entry) const {
  const Json value = get(entry);
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_null())
    warn_wrong_kind(entry, value, "使用默认值 " + Json(entry.text_default).dump());
  return entry.text_default;
}

std::vector<std::string> SecuritySettings::get_texts(const settings::SettingEntry& entry) const {
  const Json value = get(entry);
  std::vector<std::string> texts;
  if (!value.is_array()) {
    if (!value.is_null()) warn_wrong_kind(entry, value, "使用默认值 []");
    return texts;
  }
  // A bad item costs only itself: from "/a", 5, "/b" the two texts are returned in order and the 5
  // is warned about.
  for (const Json& item : value) {
    if (item.is_string()) {
      texts.push_back(item.get<std::string>());
    } else {
      warn_wrong_kind(entry, item, "略过此项");
    }
  }
  return texts;
}

void SecuritySettings::warn_wrong_kind(const settings::SettingEntry& entry, const Json& value,
                                       const std::string& outcome) const {
  const std::string name = std::string(entry.category->name) + "/" + entry.key;
  // Json::dump throws on text that is not UTF-8 unless told to replace the bad bytes, and a
  // warning must not end the read that caused it.
  const std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Getters run again and again, so each setting and value is reported once; another bad value in
  // the same setting is reported anew.
  if (!warned_.insert(name + "\n" + shown).second) return;
  console_line("⚠️ 设置 " + name + " 的值 " + shown + " 类型不符，" + outcome);
}

Status SecuritySettings::set(const std::string& category, const std::string& key, Json value) {
  // A new category is made as a map first. The check after it throws on one of another kind,
  // before anything is changed.
  if (!settings_.contains(category)) settings_[category] = Json::object();
  (void)category_map(category);  // refuses a category that is not a map
  settings_[category][key] = std::move(value);
  return save_settings();
}

Status SecuritySettings::set(const settings::SettingEntry& entry, Json value) {
  return set(entry.category->name, entry.key, std::move(value));
}

bool is_relative_exclusion(const std::string& text) {
  try {
    return !text.empty() && !utf8_path(text).is_absolute();
  } catch (const std::exception&) {
    return false;  // not UTF-8: it names no path at all, and is left out as such
  }
}

// Only warns: relative entries stay in the list and in the file.
void SecuritySettings::warn_relative_exclusions() const {
  const Json exclusions = get(settings::EXCLUSIONS);
  if (!exclusions.is_array()) return;
  for (const Json& item : exclusions) {
    if (item.is_string() && is_relative_exclusion(item.get<std::string>())) {
      console_line(relative_exclusion_line(item.get<std::string>()));
    }
  }
}

// True means the path is now in the list in memory. False covers three cases: a relative path, a
// setting that is not a list, and a path already there.
bool SecuritySettings::add_exclusion(const std::string& path) {
  if (is_relative_exclusion(path)) {
    console_line(relative_exclusion_line(path));
    return false;
  }
  Json exclusions = get(settings::EXCLUSIONS);
  if (exclusions.is_null()) exclusions = Json::array();
  if (!exclusions.is_array()) {
    // A hand-edited value of another kind stays as it is rather than being replaced.
    warn_wrong_kind(settings::EXCLUSIONS, exclusions, "未添加排除项");
    return false;
  }
  for (const Json& e : exclusions) {
    // An exact comparison of text, so "/a" and "/a/" are two entries.
    if (e == path) return false;
  }
  exclusions.push_back(path);
  (void)set(settings::EXCLUSIONS, std::move(exclusions));  // the save says its failure
  return true;
}

bool SecuritySettings::remove_exclusion(const std::string& path) {
  Json exclusions = get(settings::EXCLUSIONS);
  if (!exclusions.is_array()) return false;
  for (auto it = exclusions.begin(); it != exclusions.end(); ++it) {
    if (*it == path) {
      // Erasing makes the iterator invalid, so the loop must be left here. Only the first match
      // goes; a list edited by hand may hold the path twice.
      exclusions.erase(it);
      (void)set(settings::EXCLUSIONS, std::move(exclusions));
      return true;
    }
  }
  return false;
}

bool SecuritySettings::reset_to_default() {
  // Replaced, not merged, so keys the schema does not know are dropped too.
  settings_ = default_settings();
  (void)save_settings();
  return true;
}

// Gives a snapshot: a later change of a setting shows only in a new call. The purpose picks the
// level, the archive switch and the size limits; all the rest is the same for both.
ScanRules scan_rules(const SecuritySettings& settings, RulesFor purpose) {
  ScanRules rules;
  rules.exclusions = PathExclusions(settings.get_texts(settings::EXCLUSIONS));
  VerdictRules& verdict = rules.verdict;
  // Low sensitivity judges by digests and rules alone, as heuristics off does.
  const std::string level = settings.get_text(
      purpose == RulesFor::scans ? settings::SCAN_SENSITIVITY : settings::PROTECTION_LEVEL);
  // Both must agree: the switch on and the level not "low". Any other text as the level leaves the
  // decision to the switch.
  verdict.heuristics = settings.get_flag(settings::HEURISTIC_SCAN) && level != "low"
                           ? Heuristics::on
                           : Heuristics::off;
  verdict.archives = settings.get_flag(purpose == RulesFor::scans ? settings::SCAN_ARCHIVES
                                                                  : settings::SCAN_COMPRESSED);
  const auto mib = [&](const settings::SettingEntry& entry) {
    // Widened to 64 bits before the shift, as 4096 MiB is 4,294,967,296 bytes and would overflow
    // an int.
    return static_cast<std::uint64_t>(settings.get_int(entry)) << 20;
  };
  if (purpose == RulesFor::scans) {
    verdict.content_limit = mib(settings::MAX_FILE_SIZE_MB);
    // A scan bounds only the content limit, while protection below holds content and digest to one
    // and the same size.
    verdict.digest_limit = NO_DIGEST_LIMIT;
  } else {
    verdict.content_limit = verdict.digest_limit = mib(settings::PROTECTION_MAX_FILE_SIZE_MB);
  }
  verdict.rule_timeout_seconds = settings.get_int(settings::RULE_TIMEOUT_SECONDS);
  ArchiveLimits& limits = verdict.archive_limits;
  limits.member_bytes = mib(settings::ARCHIVE_MEMBER_MB);
  limits.total_bytes = mib(settings::ARCHIVE_TOTAL_MB);
  // The casts to unsigned here and in mib rely on schema ranges that start at zero or above;
  // get_int clamps to the range and checks nothing else.
  limits.members = static_cast<std::uint32_t>(settings.get_int(settings::ARCHIVE_MAX_MEMBERS));
  limits.depth = settings.get_int(settings::ARCHIVE_MAX_DEPTH);
  limits.time = std::chrono::seconds(settings.get_int(settings::ARCHIVE_MAX_SECONDS));
  limits.ratio = static_cast<std::uint32_t>(settings.get_int(settings::ARCHIVE_MAX_RATIO));
  rules.startup_programs = settings.get_flag(settings::SCAN_STARTUP);
  rules.running_programs = settings.get_flag(settings::SCAN_MEMORY);
  rules.removable_volumes = settings.get_flag(settings::MONITOR_USB);
  rules.cpu_percent = settings.get_int(settings::CPU_USAGE_LIMIT);
  return rules;
}

}  // namespace quillo
