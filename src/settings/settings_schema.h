#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "platform/json_file.h"
#include "platform/translatable.h"

namespace quillo::settings {

// A category of the settings file, shown as one tab of the settings page. The texts shown
// (tab titles, labels, notes, choice words) are translated in the context "SettingsSchema".
struct SettingCategory {
  const char* name;
  const char* tab_title;
};

inline constexpr SettingCategory GENERAL{"general", QT_TRANSLATE_NOOP("SettingsSchema", "常规")};
inline constexpr SettingCategory PROTECTION{"protection",
                                            QT_TRANSLATE_NOOP("SettingsSchema", "防护")};
inline constexpr SettingCategory SCAN{"scan", QT_TRANSLATE_NOOP("SettingsSchema", "扫描")};
inline constexpr SettingCategory CLEANUP{"cleanup", QT_TRANSLATE_NOOP("SettingsSchema", "清理")};
inline constexpr SettingCategory PERFORMANCE{"performance",
                                             QT_TRANSLATE_NOOP("SettingsSchema", "性能")};
inline constexpr SettingCategory ADVANCED{"advanced", QT_TRANSLATE_NOOP("SettingsSchema", "高级")};

// In file order, which is also the order of the page's tabs.
inline constexpr const SettingCategory* CATEGORIES[] = {&GENERAL, &PROTECTION,  &SCAN,
                                                        &CLEANUP, &PERFORMANCE, &ADVANCED};

enum class SettingKind {
  flag,    // true or false: a check box
  number,  // a whole number with a range: a spin box
  choice,  // a text from a list of choices: a combo box that keeps an unknown text too
  text,    // any text: a line edit
  time,    // a text "HH:MM": a time edit, or a line edit while the text is no such time
  list,    // a list of texts, changed through its own operations, never on the form
};

struct SettingRange {
  int low = 0;
  int high = 0;
};

// One setting: where it is stored, its default, and how the settings page shows it.
struct SettingEntry {
  const SettingCategory* category;
  const char* key;
  SettingKind kind;
  const char* label = "";  // the row's label on its category's tab
  bool flag_default = false;
  int number_default = 0;
  const char* text_default = "";  // choice, text and time
  SettingRange range{};           // number
  std::span<const char* const> choices{};
  // The key the form is filled from, when it is not `key`.
  const char* fill_key = nullptr;
  // Part of the defaults table, and so of the settings file written at a first start.
  bool in_defaults = true;
  // Whether this build acts on the setting; one that it does not is shown greyed.
  bool available = true;
  // A short text beside the control: when it acts, or why it does not.
  const char* note = nullptr;

  constexpr bool on_form() const { return kind != SettingKind::list; }
  constexpr std::string_view fill_from() const { return fill_key ? fill_key : key; }
  // An entry the form keeps and the page saves, but which the defaults lack: it is filled
  // from `other` and its own default stands in for a value that does not count as true.
  constexpr SettingEntry form_only(const char* other) const {
    SettingEntry entry = *this;
    entry.fill_key = other;
    entry.in_defaults = false;
    return entry;
  }
  // An entry the form and the page have, read with its default while the file lacks it, but
  // which the defaults (and so the file a first start writes) do not list.
  constexpr SettingEntry beyond_defaults() const {
    SettingEntry entry = *this;
    entry.in_defaults = false;
    return entry;
  }
  constexpr SettingEntry noted(const char* text) const {
    SettingEntry entry = *this;
    entry.note = text;
    return entry;
  }
  // Stored as the file has it, but nothing in this build acts on it.
  constexpr SettingEntry unavailable() const {
    SettingEntry entry = noted(QT_TRANSLATE_NOOP("SettingsSchema", "此版本不提供"));
    entry.available = false;
    return entry;
  }
};

// The table's rows: one maker per kind, so each row names only what its kind needs.
constexpr SettingEntry plain_setting(const SettingCategory& category, const char* key,
                                     SettingKind kind, const char* label) {
  return {.category = &category, .key = key, .kind = kind, .label = label};
}

constexpr SettingEntry flag_setting(const SettingCategory& category, const char* key,
                                    const char* label, bool value) {
  SettingEntry entry = plain_setting(category, key, SettingKind::flag, label);
  entry.flag_default = value;
  return entry;
}

constexpr SettingEntry number_setting(const SettingCategory& category, const char* key,
                                      const char* label, int value, SettingRange range) {
  SettingEntry entry = plain_setting(category, key, SettingKind::number, label);
  entry.number_default = value;
  entry.range = range;
  return entry;
}

constexpr SettingEntry text_setting(const SettingCategory& category, const char* key,
                                    const char* label, const char* value,
                                    SettingKind kind = SettingKind::text) {
  SettingEntry entry = plain_setting(category, key, kind, label);
  entry.text_default = value;
  return entry;
}

constexpr SettingEntry choice_setting(const SettingCategory& category, const char* key,
                                      const char* label, const char* value,
                                      std::span<const char* const> choices) {
  SettingEntry entry = text_setting(category, key, label, value, SettingKind::choice);
  entry.choices = choices;
  return entry;
}

constexpr SettingEntry list_setting(const SettingCategory& category, const char* key) {
  return plain_setting(category, key, SettingKind::list, "");
}

inline constexpr const char* LANGUAGES[] = {"zh_CN", "en_US"};
inline constexpr const char* THEMES[] = {"dark", "light"};
inline constexpr const char* LEVELS[] = {"low", "medium", "high"};
inline constexpr const char* SCHEDULES[] = {"daily", "weekly", "monthly", "never"};
inline constexpr const char* LOG_LEVELS[] = {"debug", "info", "warning", "error"};

// What a drop-down shows for each stored code; the stored values stay the codes.
inline constexpr std::pair<std::string_view, const char*> CHOICE_WORDS[] = {
    {"zh_CN", QT_TRANSLATE_NOOP("SettingsSchema", "简体中文")},
    {"en_US", QT_TRANSLATE_NOOP("SettingsSchema", "English")},
    {"dark", QT_TRANSLATE_NOOP("SettingsSchema", "深色")},
    {"light", QT_TRANSLATE_NOOP("SettingsSchema", "浅色")},
    {"low", QT_TRANSLATE_NOOP("SettingsSchema", "低")},
    {"medium", QT_TRANSLATE_NOOP("SettingsSchema", "中")},
    {"high", QT_TRANSLATE_NOOP("SettingsSchema", "高")},
    {"daily", QT_TRANSLATE_NOOP("SettingsSchema", "每天")},
    {"weekly", QT_TRANSLATE_NOOP("SettingsSchema", "每周")},
    {"monthly", QT_TRANSLATE_NOOP("SettingsSchema", "每月")},
    {"never", QT_TRANSLATE_NOOP("SettingsSchema", "从不")},
    {"debug", QT_TRANSLATE_NOOP("SettingsSchema", "调试")},
    {"info", QT_TRANSLATE_NOOP("SettingsSchema", "信息")},
    {"warning", QT_TRANSLATE_NOOP("SettingsSchema", "警告")},
    {"error", QT_TRANSLATE_NOOP("SettingsSchema", "错误")}};

// The word for a code; the code itself for one the table lacks.
constexpr std::string_view choice_word(std::string_view code) {
  for (const auto& [known, word] : CHOICE_WORDS) {
    if (known == code) return word;
  }
  return code;
}

// Every setting, in the order of the settings file and of the page's rows.
inline constexpr SettingEntry SCHEMA[] = {
    choice_setting(GENERAL, "language", QT_TRANSLATE_NOOP("SettingsSchema", "界面语言"), "zh_CN",
                   LANGUAGES)
        .noted(QT_TRANSLATE_NOOP("SettingsSchema", "重启后生效")),
    choice_setting(GENERAL, "theme", QT_TRANSLATE_NOOP("SettingsSchema", "界面主题"), "dark",
                   THEMES),
    flag_setting(GENERAL, "start_with_windows", QT_TRANSLATE_NOOP("SettingsSchema", "开机自动启动"),
                 true),
    flag_setting(GENERAL, "minimize_to_tray", QT_TRANSLATE_NOOP("SettingsSchema", "最小化到托盘"),
                 true),
    flag_setting(GENERAL, "show_notifications", QT_TRANSLATE_NOOP("SettingsSchema", "显示通知"),
                 true),
    flag_setting(GENERAL, "check_updates", QT_TRANSLATE_NOOP("SettingsSchema", "检查更新"), true),
    flag_setting(GENERAL, "auto_update", QT_TRANSLATE_NOOP("SettingsSchema", "自动更新"), false),

    flag_setting(PROTECTION, "realtime_protection", QT_TRANSLATE_NOOP("SettingsSchema", "实时防护"),
                 true),
    flag_setting(PROTECTION, "cloud_protection", QT_TRANSLATE_NOOP("SettingsSchema", "云防护"),
                 false)
        .unavailable(),
    flag_setting(PROTECTION, "auto_quarantine", QT_TRANSLATE_NOOP("SettingsSchema", "自动隔离威胁"),
                 true),
    flag_setting(PROTECTION, "scan_compressed", QT_TRANSLATE_NOOP("SettingsSchema", "扫描压缩文件"),
                 true),
    flag_setting(PROTECTION, "heuristic_scan", QT_TRANSLATE_NOOP("SettingsSchema", "启发式扫描"),
                 true),
    flag_setting(PROTECTION, "monitor_usb", QT_TRANSLATE_NOOP("SettingsSchema", "监控USB设备"),
                 true),
    flag_setting(PROTECTION, "monitor_network", QT_TRANSLATE_NOOP("SettingsSchema", "监控网络"),
                 false)
        .unavailable(),
    // Saved under its own key; filled from it once saved, before that from "level", which
    // nothing writes.
    choice_setting(PROTECTION, "protection_level", QT_TRANSLATE_NOOP("SettingsSchema", "防护级别"),
                   "medium", LEVELS)
        .form_only("level"),
    // Protection judges while files are written: a bound on what it reads of one file.
    number_setting(PROTECTION, "protection_max_file_size_mb",
                   QT_TRANSLATE_NOOP("SettingsSchema", "实时防护检查的文件上限 (MB)"), 64,
                   {1, 2048})
        .beyond_defaults(),

    choice_setting(SCAN, "scan_sensitivity", QT_TRANSLATE_NOOP("SettingsSchema", "扫描灵敏度"),
                   "medium", LEVELS),
    flag_setting(SCAN, "scan_archives", QT_TRANSLATE_NOOP("SettingsSchema", "扫描压缩包"), true),
    flag_setting(SCAN, "scan_pup", QT_TRANSLATE_NOOP("SettingsSchema", "扫描潜在有害程序"), true),
    flag_setting(SCAN, "scan_memory", QT_TRANSLATE_NOOP("SettingsSchema", "扫描内存"), true),
    flag_setting(SCAN, "scan_startup", QT_TRANSLATE_NOOP("SettingsSchema", "扫描启动项"), true),
    choice_setting(SCAN, "scan_schedule", QT_TRANSLATE_NOOP("SettingsSchema", "定时扫描"), "daily",
                   SCHEDULES),
    text_setting(SCAN, "scan_time", QT_TRANSLATE_NOOP("SettingsSchema", "扫描时间 (HH:MM)"),
                 "03:00", SettingKind::time),
    // How far files and archives are read; the defaults are the engine's own.
    // Scans digest files of any size for the hash lists; rules want the file in memory.
    number_setting(SCAN, "max_file_size_mb",
                   QT_TRANSLATE_NOOP("SettingsSchema", "扫描时YARA规则检查的文件上限 (MB)"), 256,
                   {1, 2048})
        .beyond_defaults(),
    number_setting(SCAN, "rule_timeout_seconds",
                   QT_TRANSLATE_NOOP("SettingsSchema", "YARA规则每个文件的时限 (秒)"), 10, {1, 600})
        .beyond_defaults(),
    number_setting(SCAN, "archive_member_mb",
                   QT_TRANSLATE_NOOP("SettingsSchema", "压缩包单个成员上限 (MB)"), 64, {1, 1024})
        .beyond_defaults(),
    number_setting(SCAN, "archive_total_mb",
                   QT_TRANSLATE_NOOP("SettingsSchema", "压缩包解压总量上限 (MB)"), 256, {1, 4096})
        .beyond_defaults(),
    number_setting(SCAN, "archive_max_members",
                   QT_TRANSLATE_NOOP("SettingsSchema", "压缩包成员数上限"), 10000, {1, 1000000})
        .beyond_defaults(),
    number_setting(SCAN, "archive_max_depth",
                   QT_TRANSLATE_NOOP("SettingsSchema", "压缩包嵌套层数上限"), 10, {1, 32})
        .beyond_defaults(),
    number_setting(SCAN, "archive_max_seconds",
                   QT_TRANSLATE_NOOP("SettingsSchema", "每个压缩包的扫描时限 (秒)"), 60, {1, 3600})
        .beyond_defaults(),
    number_setting(SCAN, "archive_max_ratio",
                   QT_TRANSLATE_NOOP("SettingsSchema", "压缩比上限 (倍)"), 100, {10, 100000})
        .beyond_defaults(),

    flag_setting(CLEANUP, "auto_clean_temp",
                 QT_TRANSLATE_NOOP("SettingsSchema", "自动清理临时文件"), true),
    flag_setting(CLEANUP, "auto_clean_logs", QT_TRANSLATE_NOOP("SettingsSchema", "自动清理日志"),
                 false),
    flag_setting(CLEANUP, "auto_clean_cache", QT_TRANSLATE_NOOP("SettingsSchema", "自动清理缓存"),
                 true),
    flag_setting(CLEANUP, "clean_recycle_bin", QT_TRANSLATE_NOOP("SettingsSchema", "清理回收站"),
                 false),
    number_setting(CLEANUP, "clean_days", QT_TRANSLATE_NOOP("SettingsSchema", "清理天数"), 7,
                   {1, 30}),

    flag_setting(PERFORMANCE, "game_mode", QT_TRANSLATE_NOOP("SettingsSchema", "游戏模式"), false),
    number_setting(PERFORMANCE, "cpu_usage_limit",
                   QT_TRANSLATE_NOOP("SettingsSchema", "CPU使用上限 (%)"), 50, {10, 100}),
    flag_setting(PERFORMANCE, "memory_optimization",
                 QT_TRANSLATE_NOOP("SettingsSchema", "内存优化"), true)
        .unavailable(),
    flag_setting(PERFORMANCE, "show_performance_widget",
                 QT_TRANSLATE_NOOP("SettingsSchema", "显示性能小组件"), true),

    flag_setting(ADVANCED, "enable_debug", QT_TRANSLATE_NOOP("SettingsSchema", "启用调试"), false),
    flag_setting(ADVANCED, "enable_logging", QT_TRANSLATE_NOOP("SettingsSchema", "启用日志"), true),
    choice_setting(ADVANCED, "log_level", QT_TRANSLATE_NOOP("SettingsSchema", "日志级别"), "info",
                   LOG_LEVELS),
    text_setting(ADVANCED, "proxy_server", QT_TRANSLATE_NOOP("SettingsSchema", "代理服务器"), "")
        .unavailable(),
    list_setting(ADVANCED, "exclusions"),
    flag_setting(ADVANCED, "password_protect", QT_TRANSLATE_NOOP("SettingsSchema", "密码保护"),
                 false),
};

namespace schema_checks {

consteval bool same(const char* a, const char* b) { return std::string_view(a) == b; }

// Each key once: the form and the page find an entry by its key alone.
consteval bool keys_are_unique() {
  for (std::size_t i = 0; i < std::size(SCHEMA); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (same(SCHEMA[i].key, SCHEMA[j].key)) return false;
    }
  }
  return true;
}

// The entries of a category stand together, the categories in the order of CATEGORIES, so
// the file, the tabs and the page's save all see one order.
consteval bool grouped_in_category_order() {
  std::size_t at = 0;
  for (const SettingEntry& entry : SCHEMA) {
    while (at < std::size(CATEGORIES) && !same(CATEGORIES[at]->name, entry.category->name)) ++at;
    if (at == std::size(CATEGORIES)) return false;
  }
  return true;
}

consteval bool defaults_fit() {
  for (const SettingEntry& entry : SCHEMA) {
    if (entry.kind == SettingKind::number &&
        !(entry.range.low < entry.range.high && entry.range.low <= entry.number_default &&
          entry.number_default <= entry.range.high)) {
      return false;
    }
    if (entry.kind == SettingKind::choice) {
      bool found = false;
      for (const char* choice : entry.choices) found = found || same(choice, entry.text_default);
      if (!found) return false;
    }
  }
  return true;
}

static_assert(keys_are_unique(), "two settings share a key");
static_assert(grouped_in_category_order(), "a setting stands outside its category's group");
static_assert(defaults_fit(), "a default lies outside its range or its choices");

}  // namespace schema_checks

// The entry of `key`; a key the table lacks fails the build.
consteval const SettingEntry& schema_entry(std::string_view key) {
  for (const SettingEntry& entry : SCHEMA) {
    if (key == entry.key) return entry;
  }
  throw "no setting has this key";
}

// The settings that code reads by name.
inline constexpr const SettingEntry& START_WITH_WINDOWS = schema_entry("start_with_windows");
inline constexpr const SettingEntry& REALTIME_PROTECTION = schema_entry("realtime_protection");
inline constexpr const SettingEntry& CLEAN_DAYS = schema_entry("clean_days");
inline constexpr const SettingEntry& EXCLUSIONS = schema_entry("exclusions");
inline constexpr const SettingEntry& HEURISTIC_SCAN = schema_entry("heuristic_scan");
inline constexpr const SettingEntry& SCAN_ARCHIVES = schema_entry("scan_archives");
inline constexpr const SettingEntry& SCAN_COMPRESSED = schema_entry("scan_compressed");
inline constexpr const SettingEntry& MAX_FILE_SIZE_MB = schema_entry("max_file_size_mb");
inline constexpr const SettingEntry& PROTECTION_MAX_FILE_SIZE_MB =
    schema_entry("protection_max_file_size_mb");
inline constexpr const SettingEntry& RULE_TIMEOUT_SECONDS = schema_entry("rule_timeout_seconds");
inline constexpr const SettingEntry& ARCHIVE_MEMBER_MB = schema_entry("archive_member_mb");
inline constexpr const SettingEntry& ARCHIVE_TOTAL_MB = schema_entry("archive_total_mb");
inline constexpr const SettingEntry& ARCHIVE_MAX_MEMBERS = schema_entry("archive_max_members");
inline constexpr const SettingEntry& ARCHIVE_MAX_DEPTH = schema_entry("archive_max_depth");
inline constexpr const SettingEntry& ARCHIVE_MAX_SECONDS = schema_entry("archive_max_seconds");
inline constexpr const SettingEntry& ARCHIVE_MAX_RATIO = schema_entry("archive_max_ratio");
inline constexpr const SettingEntry& CPU_USAGE_LIMIT = schema_entry("cpu_usage_limit");
inline constexpr const SettingEntry& SCAN_SCHEDULE = schema_entry("scan_schedule");
inline constexpr const SettingEntry& SCAN_TIME = schema_entry("scan_time");
inline constexpr const SettingEntry& SHOW_NOTIFICATIONS = schema_entry("show_notifications");
inline constexpr const SettingEntry& MINIMIZE_TO_TRAY = schema_entry("minimize_to_tray");
inline constexpr const SettingEntry& ENABLE_LOGGING = schema_entry("enable_logging");
inline constexpr const SettingEntry& LOG_LEVEL = schema_entry("log_level");
inline constexpr const SettingEntry& ENABLE_DEBUG = schema_entry("enable_debug");
inline constexpr const SettingEntry& CHECK_UPDATES = schema_entry("check_updates");
inline constexpr const SettingEntry& GAME_MODE = schema_entry("game_mode");
inline constexpr const SettingEntry& AUTO_UPDATE = schema_entry("auto_update");
inline constexpr const SettingEntry& AUTO_CLEAN_TEMP = schema_entry("auto_clean_temp");
inline constexpr const SettingEntry& AUTO_CLEAN_CACHE = schema_entry("auto_clean_cache");
inline constexpr const SettingEntry& AUTO_CLEAN_LOGS = schema_entry("auto_clean_logs");
inline constexpr const SettingEntry& CLEAN_RECYCLE_BIN = schema_entry("clean_recycle_bin");
inline constexpr const SettingEntry& LANGUAGE = schema_entry("language");
inline constexpr const SettingEntry& THEME = schema_entry("theme");
inline constexpr const SettingEntry& AUTO_QUARANTINE = schema_entry("auto_quarantine");
inline constexpr const SettingEntry& SCAN_STARTUP = schema_entry("scan_startup");
inline constexpr const SettingEntry& SCAN_MEMORY = schema_entry("scan_memory");
inline constexpr const SettingEntry& MONITOR_USB = schema_entry("monitor_usb");
inline constexpr const SettingEntry& PASSWORD_PROTECT = schema_entry("password_protect");
inline constexpr const SettingEntry& SHOW_PERFORMANCE_WIDGET =
    schema_entry("show_performance_widget");
inline constexpr const SettingEntry& SCAN_SENSITIVITY = schema_entry("scan_sensitivity");
inline constexpr const SettingEntry& PROTECTION_LEVEL = schema_entry("protection_level");

// The entry's default as it is written to the settings file.
Json default_value(const SettingEntry& entry);

}  // namespace quillo::settings
