/*
 * Runs the settings store against real files in a sandbox folder. It covers what a first run
 * writes, how a stored file is merged over the defaults, and what is left in memory and on disk
 * when reading or writing fails. Most tests build a store on a data folder, change values through
 * it and then compare its memory with the text of the file. The later ones follow stored values
 * into the typed reads and into the scan rules derived from them. Console output is captured
 * either to check its lines or to keep it out of the test's own output.
 */
#include "settings/security_settings.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::read_text;
using testing::Sandbox;
namespace fs = std::filesystem;

// The first-run file, as a pretty-printing JSON writer makes it from the defaults table.
const char* const DEFAULT_FILE = R"({
  "general": {
    "language": "zh_CN",
    "theme": "dark",
    "start_with_windows": true,
    "minimize_to_tray": true,
    "show_notifications": true,
    "check_updates": true,
    "auto_update": false
  },
  "protection": {
    "realtime_protection": true,
    "cloud_protection": false,
    "auto_quarantine": true,
    "scan_compressed": true,
    "heuristic_scan": true,
    "monitor_usb": true,
    "monitor_network": false
  },
  "scan": {
    "scan_sensitivity": "medium",
    "scan_archives": true,
    "scan_pup": true,
    "scan_memory": true,
    "scan_startup": true,
    "scan_schedule": "daily",
    "scan_time": "03:00"
  },
  "cleanup": {
    "auto_clean_temp": true,
    "auto_clean_logs": false,
    "auto_clean_cache": true,
    "clean_recycle_bin": false,
    "clean_days": 7
  },
  "performance": {
    "game_mode": false,
    "cpu_usage_limit": 50,
    "memory_optimization": true,
    "show_performance_widget": true
  },
  "advanced": {
    "enable_debug": false,
    "enable_logging": true,
    "log_level": "info",
    "proxy_server": "",
    "exclusions": [],
    "password_protect": false
  }
})";

// The helpers only build paths and create nothing, so each test decides whether the store meets an
// empty place, a prepared file or a broken one. The framework makes a new fixture object per test,
// so no settings file carries over from one test to the next.
class Settings : public ::testing::Test {
 protected:
  fs::path data() const { return box / ".quillosecurity"; }
  fs::path file() const { return data() / "settings.json"; }
  Sandbox box;
};

// With no settings file present, the constructor saves the defaults before it reports the load,
// which is why the save line comes first in the expected output.
TEST_F(Settings, FirstRunWritesTheDefaultsInTableOrder) {
  CaptureFd out;
  SecuritySettings store(data());
  EXPECT_EQ(out.finish(), "💾 设置已保存\n✅ 设置已加载: " + file().string() + "\n");
  // Comparing the whole text, not the parsed values, also pins the order of categories and keys
  // and the indentation.
  EXPECT_EQ(testing::read_lf_text(file()), DEFAULT_FILE);
  std::size_t keys = 0;
  for (const auto& [category, map] : store.settings().items()) keys += map.size();
  EXPECT_EQ(store.settings().size(), 6u);
  // The sum over the six categories: 7 + 7 + 7 + 5 + 4 + 6 = 36.
  EXPECT_EQ(keys, 36u);
}

// The file here is partial and out of order: it puts an unknown category first, overrides one
// known key, adds one of its own and replaces a whole category by a number.
TEST_F(Settings, MergeKeepsTableOrderThenTheFilesOwnKeys) {
  box.write(".quillosecurity/settings.json",
            R"({"extra": {"a": 1}, "general": {"mine": [1], "theme": "light"},
                "cleanup": {"clean_days": "14"}, "scan": 5})");
  CaptureFd quiet;
  SecuritySettings store(data());
  EXPECT_EQ(store.get("general", "theme"), "light");
  EXPECT_EQ(store.get("general", "language"), "zh_CN");
  EXPECT_EQ(store.get("cleanup", "clean_days"), "14");  // taken unchanged
  // The file has no "protection" category at all, so this value can come from the defaults alone.
  EXPECT_EQ(store.get("protection", "realtime_protection"), true);
  std::vector<std::string> categories, general_keys;
  for (const auto& [c, v] : store.settings().items()) categories.push_back(c);
  for (const auto& [k, v] : store.settings()["general"].items()) general_keys.push_back(k);
  // "extra" stands first in the file but last here: the merge starts from the defaults table and
  // appends what the table lacks.
  EXPECT_EQ(categories, (std::vector<std::string>{"general", "protection", "scan", "cleanup",
                                                  "performance", "advanced", "extra"}));
  EXPECT_EQ(general_keys.back(), "mine");
  // Seven default keys plus "mine"; "theme" replaces its default in place and adds no key.
  EXPECT_EQ(general_keys.size(), 8u);
  EXPECT_EQ(store.settings()["scan"], 5);  // a value of another kind replaces the category
  // Reading or setting a key inside a category that is no object throws, whereas a missing
  // category or key, as checked below, reads as null or empty without an exception.
  EXPECT_THROW(store.get("scan", "scan_time"), std::runtime_error);
  EXPECT_THROW((void)store.set("scan", "scan_time", "04:00"), std::runtime_error);
  EXPECT_TRUE(store.get("nothing", "here").is_null());
  EXPECT_TRUE(store.get("nothing").empty());
  EXPECT_TRUE(store.get("general", "absent").is_null());
}

TEST_F(Settings, BrokenFileIsCopiedAsideAndDefaultsServe) {
  // Three ways to be broken: text that is no JSON, valid JSON whose root is an array instead of an
  // object, and a string holding a byte that is not valid UTF-8.
  for (const std::string broken : {"{not json", "[1, 2]", "{\"general\": \"\xff\"}"}) {
    Sandbox local;
    local.write(".quillosecurity/settings.json", broken);
    CaptureFd out;
    SecuritySettings store(local / ".quillosecurity");
    // The capture ends here so that the lines can be searched below for the path of the copy.
    const std::string lines = out.finish();
    EXPECT_EQ(lines.rfind("❌ 加载设置失败: ", 0), 0u) << lines;
    EXPECT_EQ(store.settings(), SecuritySettings::default_settings());
    EXPECT_EQ(read_text(local / ".quillosecurity/settings.json"), broken);  // until a save
    int copies = 0;
    // The copy's name has a varying ending, so it is found by its prefix. It must hold the same
    // bytes as the broken file, and its path must have been printed so that the user can find it.
    for (const auto& e : fs::directory_iterator(local / ".quillosecurity")) {
      if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) {
        EXPECT_EQ(read_text(e.path()), broken);
        EXPECT_NE(lines.find(e.path().string()), std::string::npos);
        ++copies;
      }
    }
    EXPECT_EQ(copies, 1);
    CaptureFd again;
    // Loading again while the broken file is still in place reports failure. This comes after the
    // count, so it has no influence on the single copy expected above.
    EXPECT_FALSE(store.load_settings());
  }
}

// The defaults serve both as the starting values and as the target of a reset, so a change made
// through one store must not reach them. The test changes known keys, a new category and the
// exclusions list, then checks that the defaults still produce the first-run file.
TEST_F(Settings, SetExclusionsAndResetNeverTouchTheDefaults) {
  CaptureFd quiet;
  SecuritySettings store(data());
  (void)store.set("protection", "protection_level", "high");
  (void)store.set("general", "theme", "light");
  (void)store.set("brand_new", "k", Json::array({"x"}));
  // Setting existing keys leaves their category where it was, and a new category goes to the end.
  EXPECT_EQ(store.settings().items().begin().key(), "general");
  std::string last;
  for (const auto& [c, v] : store.settings().items()) last = c;
  EXPECT_EQ(last, "brand_new");
  const std::string work = utf8_text(box / "work"), other = utf8_text(box / "other");
  EXPECT_TRUE(store.add_exclusion(work));
  EXPECT_EQ(store.get("advanced", "exclusions"), Json::array({work}));
  const std::string written = read_text(file());
  // Adding an entry already listed and removing one that is not both return false, and the file's
  // text stays the same.
  EXPECT_FALSE(store.add_exclusion(work));
  EXPECT_FALSE(store.remove_exclusion(other));
  EXPECT_EQ(read_text(file()), written);
  EXPECT_TRUE(store.remove_exclusion(work));
  // The list had an entry added through the store; were the array shared with the defaults, a
  // trace of it could show here.
  EXPECT_TRUE(SecuritySettings::default_settings()["advanced"]["exclusions"].empty());

  EXPECT_TRUE(store.reset_to_default());
  EXPECT_EQ(store.settings(), SecuritySettings::default_settings());
  // The full text is compared again, so "protection_level" and "brand_new", which the defaults
  // lack, must be gone from the file as well.
  EXPECT_EQ(testing::read_lf_text(file()), DEFAULT_FILE);
  // A second reset shows that the first one handed out a copy: the defaults are still whole after
  // having been used.
  EXPECT_TRUE(store.reset_to_default());
  EXPECT_EQ(testing::read_lf_text(file()), DEFAULT_FILE);

  SecuritySettings reloaded(data());
  EXPECT_EQ(reloaded.settings(), SecuritySettings::default_settings());
}

TEST_F(Settings, FailedSaveKeepsTheValuesInMemory) {
  CaptureFd out;
  SecuritySettings store(data());
  // Set only after the constructor has run, so the first-run file is complete and the fault hits
  // the next save alone.
  set_write_fault(WriteFault{10, false});
  (void)store.set("general", "theme", "light");
  // Cleared by hand, since the fixture has no teardown for it. The second half below must fail
  // because of its path, not because of a fault left behind.
  set_write_fault(std::nullopt);
  const std::string lines = out.finish();
  EXPECT_NE(lines.find("❌ 保存设置失败: "), std::string::npos) << lines;
  // The new value is kept in memory although the save failed, while the file still holds the
  // previous text in full: the two differ until a later save succeeds.
  EXPECT_EQ(store.get("general", "theme"), "light");
  EXPECT_EQ(testing::read_lf_text(file()), DEFAULT_FILE);

  Sandbox other;
  other.write("blocked", "a file where the data folder should be");
  CaptureFd again;
  SecuritySettings unwritable(other / "blocked");
  // A position of 0 means the output begins with the failure line, so nothing is printed before
  // it.
  EXPECT_EQ(again.finish().rfind("❌ 保存设置失败: ", 0), 0u);
  EXPECT_EQ(unwritable.settings(), SecuritySettings::default_settings());
}

TEST_F(Settings, TypedReadsFollowTheirSchemaEntry) {
  CaptureFd quiet;
  SecuritySettings store(data());
  EXPECT_EQ(store.get(settings::CLEAN_DAYS), 7);
  EXPECT_TRUE(store.get_bool(settings::START_WITH_WINDOWS));
  // get_bool goes by truthiness: a stored 0 reads as false and the text "on" as true, while the
  // raw value stays as it was set. get_flag, tested below, accepts no such text and falls back to
  // the default.
  ASSERT_TRUE(store.set("protection", "realtime_protection", 0));
  EXPECT_FALSE(store.get_bool(settings::REALTIME_PROTECTION));
  ASSERT_TRUE(store.set(settings::REALTIME_PROTECTION, "on"));
  EXPECT_EQ(store.get("protection", "realtime_protection"), "on");
  EXPECT_TRUE(store.get_bool(settings::REALTIME_PROTECTION));

  // A stored number is brought into the range 1..30; anything else gives the default 7.
  const std::pair<Json, int> days[] = {
      {12, 12},    {99, 30},  {0, 1},    {-5, 1},     {7.9, 7},
      {1e300, 30}, {"14", 7}, {true, 7}, {Json(), 7}, {Json::array({3}), 7}};
  for (const auto& [stored, expected] : days) {
    ASSERT_TRUE(store.set("cleanup", "clean_days", stored));
    EXPECT_EQ(store.get_int(settings::CLEAN_DAYS), expected) << stored;
  }
}

// A hand-edited value of another kind gives the default and one console line per value,
// however often it is read; an absent key gives the default silently.
TEST_F(Settings, CheckedReadsFallBackToTheDefaultWithOneLine) {
  // Built inside a lambda so that the constructor's lines go to a capture that has ended before
  // the outer one starts; otherwise they would add to the line count at the end.
  SecuritySettings store = [&] {
    CaptureFd quiet;
    return SecuritySettings(data());
  }();
  CaptureFd out(STDOUT_FILENO);
  {
    // The inner capture takes the save lines of these four calls, leaving only the warnings from
    // the reads for the outer one.
    CaptureFd quiet;
    ASSERT_TRUE(store.set(settings::HEURISTIC_SCAN, "no"));
    ASSERT_TRUE(store.set(settings::SCAN_TIME, 300));
    ASSERT_TRUE(store.set(settings::EXCLUSIONS, Json::array({"/a", 5, "/b"})));
    ASSERT_TRUE(store.set(settings::CPU_USAGE_LIMIT, "80"));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(store.get_flag(settings::HEURISTIC_SCAN));
    EXPECT_EQ(store.get_text(settings::SCAN_TIME), "03:00");
    // A wrong element drops out alone: the texts around the 5 are kept in order, and the list does
    // not fall back to its default.
    EXPECT_EQ(store.get_texts(settings::EXCLUSIONS), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(store.get_int(settings::CPU_USAGE_LIMIT), 50);
  }
  EXPECT_EQ(store.get_flag(settings::SHOW_NOTIFICATIONS), true);
  const std::string lines = out.finish();
  EXPECT_NE(
      lines.find(
          "⚠️ 设置 protection/heuristic_scan 的值 \"no\" 类型不符，使用默认值 "
          "true\n"),
      std::string::npos)
      << lines;
  EXPECT_NE(
      lines.find(
          "⚠️ 设置 scan/scan_time 的值 300 类型不符，使用默认值 \"03:00\"\n"),
      std::string::npos);
  EXPECT_NE(lines.find("⚠️ 设置 advanced/exclusions 的值 5 类型不符，略过此项\n"),
            std::string::npos);
  // Three rounds read four bad values, twelve reads in all, yet four lines are expected: one each
  // for heuristic_scan, scan_time, the element 5 and cpu_usage_limit.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;

  // Adding to a list that is no list leaves the stored value alone.
  {
    CaptureFd quiet;
    ASSERT_TRUE(store.set(settings::EXCLUSIONS, "/only"));
  }
  EXPECT_FALSE(store.add_exclusion("/c"));
  EXPECT_EQ(store.get(settings::EXCLUSIONS), "/only");
}

// "Downloads" would exclude ~/Downloads when started from the home and /Downloads when
// started from / (as autostart may): a relative exclusion is refused, whatever the folder.
TEST_F(Settings, RelativeExclusionsAreRefusedAtLoadAndWhenAdded) {
  const fs::path absolute = box / "kept";
  Json stored = Json::object();
  // The last entry reduces to "y", so a relative path must be refused in this form too, not just
  // as a plain name. The first two checks on the rules below cover both.
  stored["advanced"]["exclusions"] = Json::array({"Downloads", utf8_text(absolute), "./x/../y"});
  fs::create_directories(data());
  ASSERT_TRUE(write_json_file(file(), stored));
  std::string lines;
  ScanRules rules;
  // Optional so that the store can be built inside the block, under the changed working folder,
  // and still be read after the block has ended.
  std::optional<SecuritySettings> store;
  {
    // With the sandbox as working folder, a relative entry resolved against it would cover exactly
    // the paths tested below, so the negative checks would catch that.
    const testing::InFolder in_box(box.path());
    CaptureFd out;
    store.emplace(data());
    rules = scan_rules(*store);
    EXPECT_FALSE(store->add_exclusion("Documents"));
    lines = out.finish();
  }
  EXPECT_FALSE(rules.exclusions.covers(box / "Downloads" / "trojan.exe"));
  EXPECT_FALSE(rules.exclusions.covers(box / "y" / "trojan.exe"));
  EXPECT_TRUE(rules.exclusions.covers(absolute / "trojan.exe"));
  // The first two were met in the stored list and the third in add_exclusion; each must have its
  // own refusal line.
  for (const char* refused : {"Downloads", "./x/../y", "Documents"}) {
    EXPECT_NE(lines.find(relative_exclusion_line(refused) + "\n"), std::string::npos) << lines;
  }
  // The user's entries stay in the file as they were; nothing was added.
  EXPECT_EQ(store->get(settings::EXCLUSIONS), stored["advanced"]["exclusions"]);
}

// Low sensitivity (scans) or a low protection level (protection) judges by digests and
// rules alone; medium and high by every step, as heuristics on does; heuristics off wins.
TEST_F(Settings, LowLevelsJudgeBySignaturesAlone) {
  // Rows two and three set the levels opposite ways, so a mix-up of the two settings would show.
  // The last row has both levels high and still expects off, and an unknown sensitivity judges
  // like medium.
  const struct {
    const char* sensitivity;
    const char* protection_level;
    bool heuristic_scan;
    Heuristics scans;
    Heuristics protection;
  } cases[] = {
      {"medium", "medium", true, Heuristics::on, Heuristics::on},
      {"low", "high", true, Heuristics::off, Heuristics::on},
      {"high", "low", true, Heuristics::on, Heuristics::off},
      {"high", "high", false, Heuristics::off, Heuristics::off},
      {"unknown", "medium", true, Heuristics::on, Heuristics::on},
  };
  for (const auto& c : cases) {
    // A new sandbox per row, so that no level saved by one row is loaded by the next.
    Sandbox fresh;
    CaptureFd quiet;
    SecuritySettings store(fresh / "data");
    ASSERT_TRUE(store.set(settings::SCAN_SENSITIVITY, c.sensitivity));
    ASSERT_TRUE(store.set(settings::PROTECTION_LEVEL, c.protection_level));
    ASSERT_TRUE(store.set(settings::HEURISTIC_SCAN, c.heuristic_scan));
    EXPECT_EQ(scan_rules(store).verdict.heuristics, c.scans) << c.sensitivity;
    EXPECT_EQ(scan_rules(store, RulesFor::protection).verdict.heuristics, c.protection)
        << c.protection_level;
  }
}

// Protection follows removable volumes unless the switch is turned off; a change of the
// rules starts protection again with them.
TEST_F(Settings, RemovableVolumesAreFollowedUnlessTurnedOff) {
  CaptureFd quiet;
  SecuritySettings store(data());
  EXPECT_TRUE(scan_rules(store, RulesFor::protection).removable_volumes);
  ASSERT_TRUE(store.set(settings::MONITOR_USB, false));
  // The rules are computed from the store at the time of the call, so they must be asked for again
  // after the change.
  EXPECT_FALSE(scan_rules(store, RulesFor::protection).removable_volumes);
}

// Zero, null and empty texts, arrays and objects are false and the rest is true. Content is not
// interpreted: the text "false" is true because it is not empty, and [0] is true because it has an
// element.
TEST(SettingFlag, TruthinessOfEveryKindOfValue) {
  const std::pair<Json, bool> cases[] = {{true, true},
                                         {false, false},
                                         {Json(), false},
                                         {0, false},
                                         {1, true},
                                         {-1, true},
                                         {0.0, false},
                                         {0.5, true},
                                         {"", false},
                                         {"false", true},
                                         {Json::array(), false},
                                         {Json::array({0}), true},
                                         {Json::object(), false},
                                         {Json{{"a", 1}}, true}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(setting_is_true(value), expected) << value;
}

}  // namespace
}  // namespace quillo
