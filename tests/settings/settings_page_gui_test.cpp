// The settings page offscreen: tabs, save, reset and cancel against a sandboxed store.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <string>

#include "app/guarded_application.h"
#include "platform/atomic_file.h"
#include "platform/json_file.h"
#include "protection/realtime_protection.h"
#include "scan/virus_database.h"
#include "settings/security_settings.h"
#include "settings/settings_form.h"
#include "settings/settings_page.h"
#include "settings/startup_manager.h"
#include "support/gui_helpers.h"
#include "support/page_host.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

// Qt Test calls init before and cleanup after each test slot, on one object for the whole run. A
// test calls start to build the page, works its controls and buttons, and then checks the settings
// file, the recorded dialogs and the state of protection.
class SettingsPageGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::unique_ptr<testing::PageHost> host_;
  std::unique_ptr<SecuritySettings> store_;
  SettingsForm form_;
  std::unique_ptr<StartupManager> startup_;
  std::unique_ptr<VirusDatabase> db_;
  std::unique_ptr<RealTimeProtection> protection_;
  std::unique_ptr<SettingsPage> page_;

  // The page over a store on the sandbox, with its form filled from the store as at a start
  // and protection running on the sandbox's folders.
  void start(const std::string& settings_json = {}) {
    // The file has to exist before the store is built, since the constructor loads it. Without a
    // text nothing is written and the store makes its first-run file.
    if (!settings_json.empty()) box_->write("home/.quillosecurity/settings.json", settings_json);
    host_ = std::make_unique<testing::PageHost>(*box_);
    host_->dialogs = dialogs_;
    const KnownFolders& folders = host_->folders;
    testing::CaptureFd quiet;
    store_ = std::make_unique<SecuritySettings>(folders.data_folder);
    // The test object outlives the single slot, so the form is replaced to drop what the previous
    // test left in it.
    form_ = SettingsForm();
    form_.load_settings_to_vars(*store_);
#ifdef _WIN32
    // A Run key of the test's own, in the test's Wine prefix.
    startup_ = std::make_unique<StartupManager>(RegistryAutostart("Software\\QuilloGuiTest\\Run"));
#else
    // The folder comes from the page host, which was made on the sandbox, so entries written by
    // the page land there.
    startup_ = std::make_unique<StartupManager>(XdgAutostart(folders.config_home / "autostart"));
#endif
    db_ = std::make_unique<VirusDatabase>(folders.data_folder);
    protection_ =
        std::make_unique<RealTimeProtection>(*db_, RealTimeProtectionOptions::for_folders(folders));
    QVERIFY(protection_->start_monitoring().success);
    page_ =
        std::make_unique<SettingsPage>(host_->services(), form_, *store_, *startup_, *protection_);
    // The page is built by this callback when it is shown, so showing it a second time makes new
    // controls.
    host_->add_page(PageId::settings, [this](QVBoxLayout* layout) { page_->build(layout); });
    host_->show(PageId::settings);
  }
  // Reads the file and not the store's memory, so the tests see what a save really wrote.
  Json stored() {
    return parse_json(testing::read_text(box_->path() / "home/.quillosecurity/settings.json"))
        .value();
  }
  // Controls are found by object name, which is the setting's key. The result is null when no
  // child has that name and type.
  template <class W>
  W* control(const char* key) {
    return host_->content_area->findChild<W*>(key);
  }
  void press(const QString& text) { testing::press_button(host_->content_area.get(), text); }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    dialogs_ = std::make_shared<testing::ScriptedDialogs>();
  }
  // Goes in reverse order of creation, because the page was built from the store, the startup
  // manager and protection, and protection from the database. The write fault comes first and is
  // cleared here because a failed QVERIFY or QCOMPARE returns from the test at once. Slots that
  // never called start are fine too, as resetting an empty pointer does nothing.
  void cleanup() {
    set_write_fault(std::nullopt);
    page_.reset();
    protection_.reset();
    db_.reset();
    startup_.reset();
    store_.reset();
    host_.reset();
    box_.reset();
  }

  void six_styled_tabs_hold_every_entry() {
    start();
    QTabWidget* notebook = page_->settings_notebook;
    QStringList titles;
    for (int i = 0; i < notebook->count(); ++i) titles << notebook->tabText(i);
    QCOMPARE(titles, QStringList({"常规", "防护", "扫描", "清理", "性能", "高级"}));
    QVERIFY(notebook->styleSheet().contains(
        "QTabBar::tab:selected { background-color: #4ecdc4; color: black; }"));
    QVERIFY(notebook->styleSheet().contains("QTabBar::tab { background-color: #1a1a2e"));
    // The other tests look controls up by key, so each entry of the form must have a widget under
    // its name.
    for (const FormEntry& e : form_.entries) {
      QVERIFY2(host_->content_area.get()->findChild<QWidget*>(QString::fromStdString(e.key())),
               e.key());
    }
    // The 36 of the settings file, and the 9 limits of how far files and archives are read.
    QCOMPARE(form_.entries.size(), std::size_t(45));
  }

  // The list editor: chosen folders and files join the list once, the selected leave it,
  // and only the page's save writes the list; a save without a change leaves it alone.
  void exclusions_are_edited_on_the_advanced_tab_and_saved_with_the_page() {
    // The 7 is no text, so the list shows one row for two stored entries. Saving untouched must
    // still write both back, not just the row on view.
    start(R"({"advanced": {"exclusions": ["/kept", 7]}})");
    auto* list = control<QListWidget>("exclusions");
    QVERIFY(list);
    QCOMPARE(list->count(), 1);
    testing::CaptureFd quiet;
    press("💾 保存设置");
    QCOMPARE(dump_json(stored()["advanced"]["exclusions"]),
             dump_json(Json::parse(R"(["/kept", 7])")));

    const std::string big = testing::native_absolute("/srv/big");
    const std::string iso = testing::native_absolute("/home/u/a.iso");
    // The scripted dialogs hand these out in the order of the five presses below: the same folder
    // twice, a cancelled choice, a file, and a relative folder.
    dialogs_->chosen = {QString::fromStdString(big), QString::fromStdString(big), std::nullopt,
                        QString::fromStdString(iso), QString("Downloads")};
    press("➕ 添加文件夹");
    press("➕ 添加文件夹");  // listed already
    press("➕ 添加文件");    // cancelled
    press("➕ 添加文件");
    press("➕ 添加文件夹");  // relative: it would depend on the working folder
    // The first "info" belongs to the save above. The repeated folder and the cancelled choice
    // raise no message, and only the relative one ends in a warning.
    QCOMPARE(dialogs_->kinds(),
             QStringList({"info", "folder", "folder", "open", "open", "folder", "warning"}));
    QCOMPARE(dialogs_->calls.back().text, QString("排除项不是绝对路径，未添加: Downloads"));
    // "/kept", the folder and the file; the duplicate, the cancelled and the relative choice added
    // nothing.
    QCOMPARE(list->count(), 3);
    list->item(0)->setSelected(true);
    press("➖ 移除所选");
    // These two are still "/kept" and 7 from the start, although the list on the page now holds
    // the two new paths.
    QCOMPARE(stored()["advanced"]["exclusions"].size(), std::size_t(2));  // not saved yet
    press("💾 保存设置");
    // Once the list has been edited, the save writes just the rows shown, so the 7 that an
    // untouched save kept is now gone.
    QCOMPARE(dump_json(stored()["advanced"]["exclusions"]), dump_json(Json::array({big, iso})));
    QCOMPARE(store_->get_texts(settings::EXCLUSIONS), (std::vector<std::string>{big, iso}));

    // Built again, the page shows the list it saved.
    host_->show(PageId::settings);
    // Looked up anew instead of through the earlier pointer, because showing the page replaced its
    // controls.
    QCOMPARE(control<QListWidget>("exclusions")->count(), 2);
  }

  void saving_a_changed_box_changes_that_key_and_adds_the_level() {
    start();
    const Json before = stored();
    control<QCheckBox>("scan_pup")->setChecked(false);
    testing::CaptureFd out;
    press("💾 保存设置");
    const std::string printed = out.finish();
    std::size_t saves = 0;
    // Counts the save lines: each hit is stored in "at", and the increment moves past it so that
    // the next search does not find the same one again.
    for (std::size_t at = 0; (at = printed.find("💾 设置已保存", at)) != std::string::npos; ++at)
      ++saves;
    // One line per form entry, since the page sets each of the 45 on its own and every set saves
    // the file.
    QCOMPARE(saves, std::size_t(45));
    QCOMPARE(dialogs_->calls.back().text, QString("设置已保存并生效"));
    Json expected = before;
    expected["scan"]["scan_pup"] = false;
    // The first-run file has no such key; the save adds it at the value the form shows for a
    // missing level.
    expected["protection"]["protection_level"] = "medium";
    // The limits the first file lacks are saved with the page, at their defaults.
    for (const settings::SettingEntry& entry : settings::SCHEMA) {
      // Entries outside the defaults table get their default value here, except those with a
      // fill_key, which this loop passes over.
      if (!entry.in_defaults && entry.fill_key == nullptr) {
        expected[entry.category->name][entry.key] = settings::default_value(entry);
      }
    }
    QCOMPARE(dump_json(stored()), dump_json(expected));
  }

  void values_of_other_kinds_are_kept_and_shown() {
    // The theme is not among the choices, the level stands under another key, the days are above
    // the range of typed reads, and the limit is a number written as text.
    start(R"({"general": {"theme": "solarized"}, "protection": {"level": "high"},
              "cleanup": {"clean_days": 99}, "performance": {"cpu_usage_limit": "55"}})");
    QCOMPARE(control<QComboBox>("theme")->currentText(), QString("solarized"));
    QCOMPARE(control<QComboBox>("protection_level")->currentText(), QString("高"));
    // The form shows and saves the stored 99, although get_int would bring the same value down to
    // 30.
    QCOMPARE(control<QSpinBox>("clean_days")->value(), 99);
    QCOMPARE(control<QSpinBox>("cpu_usage_limit")->value(), 55);
    press("💾 保存设置");
    const Json after = stored();
    QVERIFY(after["general"]["theme"] == Json("solarized"));
    // The level read from "level" is saved as "protection_level", and the old key stays beside it.
    QVERIFY(after["protection"]["protection_level"] == Json("high"));
    QVERIFY(after["protection"]["level"] == Json("high"));
    QVERIFY(after["cleanup"]["clean_days"] == Json(99));
    // Passing through the spin box turns the text "55" into the number 55.
    QVERIFY(after["performance"]["cpu_usage_limit"] == Json(55));
  }

  // Drop-downs show words and store codes; what this build does not act on is greyed, with
  // the reason beside it.
  void choices_show_words_and_unavailable_settings_are_greyed() {
    start();
    const auto items = [this](const char* key) {
      QStringList shown;
      auto* combo = control<QComboBox>(key);
      for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
      return shown;
    };
    QCOMPARE(items("language"), QStringList({"简体中文", "English"}));
    QCOMPARE(items("theme"), QStringList({"深色", "浅色"}));
    QCOMPARE(items("scan_sensitivity"), QStringList({"低", "中", "高"}));
    QCOMPARE(items("scan_schedule"), QStringList({"每天", "每周", "每月", "从不"}));
    QCOMPARE(items("log_level"), QStringList({"调试", "信息", "警告", "错误"}));
    QCOMPARE(control<QComboBox>("log_level")->currentText(), QString("信息"));
    auto* schedule = control<QComboBox>("scan_schedule");
    // The choice is made by its visible word, and the check after the save expects the code
    // "weekly", so both directions of the mapping are used.
    schedule->setCurrentIndex(schedule->findText("每周"));
    press("💾 保存设置");
    QVERIFY(stored()["scan"]["scan_schedule"] == Json("weekly"));
    for (const char* key :
         {"cloud_protection", "monitor_network", "proxy_server", "memory_optimization"}) {
      QVERIFY2(!control<QWidget>(key)->isEnabled(), key);
      // The reason is in a label of its own, named after the key with "_note" added.
      QCOMPARE(control<QLabel>((std::string(key) + "_note").c_str())->text(),
               QString("此版本不提供"));
    }
    QVERIFY(control<QWidget>("realtime_protection")->isEnabled());
  }

  void saving_applies_protection_both_ways() {
    start();
    // Protection is stopped behind the page's back while its box stays checked, so the save has to
    // compare the setting with the real state and start it again.
    protection_->stop_monitoring();
    press("💾 保存设置");
    QVERIFY(protection_->is_monitoring());
    control<QCheckBox>("realtime_protection")->setChecked(false);
    press("💾 保存设置");
    QVERIFY(!protection_->is_monitoring());
    QVERIFY(stored()["protection"]["realtime_protection"] == Json(false));
  }

  void a_failed_write_shows_the_error_box() {
    start();
    const std::string before =
        testing::read_text(box_->path() / "home/.quillosecurity/settings.json");
    // Set after start, so the first-run file is already complete and can be compared afterwards;
    // cleanup removes the fault.
    set_write_fault(WriteFault{std::nullopt, true});
    testing::CaptureFd quiet;
    press("💾 保存设置");
    QCOMPARE(dialogs_->calls.back().kind, QString("error"));
    QVERIFY(dialogs_->calls.back().text.startsWith("保存设置失败: "));
    QCOMPARE(testing::read_text(box_->path() / "home/.quillosecurity/settings.json"), before);
  }

  void reset_and_cancel() {
    start();
    control<QCheckBox>("game_mode")->setChecked(true);
    press("💾 保存设置");
    const std::string saved =
        testing::read_text(box_->path() / "home/.quillosecurity/settings.json");
    // The scripted answer to the confirmation: a refusal must leave the file exactly as saved, and
    // the second press accepts.
    dialogs_->answers = {false};
    press("🔄 恢复默认");
    QCOMPARE(testing::read_text(box_->path() / "home/.quillosecurity/settings.json"), saved);
    dialogs_->answers = {true};
    press("🔄 恢复默认");
    QCOMPARE(dialogs_->calls.back().text, QString("设置已恢复为默认值"));
    // The earlier save had added the level and the limits; after the reset the file matches the
    // defaults again, without those extra keys.
    QCOMPARE(dump_json(stored()), dump_json(SecuritySettings::default_settings()));
    QVERIFY(!control<QCheckBox>("game_mode")->isChecked());  // the form follows the store
    control<QCheckBox>("auto_update")->setChecked(false);
    press("❌ 取消");
    // Cancelling leads to the home page, and the file still holds the defaults.
    QCOMPARE(host_->shown.back(), PageId::home);
    QCOMPARE(dump_json(stored()), dump_json(SecuritySettings::default_settings()));
  }
};

// Supplies main for the test program. The include after it is needed because the Q_OBJECT class is
// defined in a source file, so its generated code has to be compiled here.
QTEST_MAIN(SettingsPageGuiTest)
#include "settings_page_gui_test.moc"
