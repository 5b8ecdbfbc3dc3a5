// The settings page offscreen: tabs, save, reset and cancel against a sandboxed store.
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <memory>

#include "app/guarded_application.h"
#include "app/security_guard_ui.h"
#include "platform/atomic_file.h"
#include "platform/json_file.h"
#include "protection/realtime_protection.h"
#include "settings/security_settings.h"
#include "settings/settings_page.h"
#include "support/gui_helpers.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

using namespace quillo;
namespace fs = std::filesystem;

class SettingsPageGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::unique_ptr<SecurityGuardUIWithSettings> app_;

  void start(const std::string& settings_json = {}) {
    if (!settings_json.empty()) box_->write("home/.quillosecurity/settings.json", settings_json);
    app_ = testing::start_app(*box_, dialogs_);
    app_->show_settings();
  }
  Json stored() {
    return parse_json(testing::read_text(box_->path() / "home/.quillosecurity/settings.json"))
        .value();
  }
  template <class W>
  W* control(const char* key) {
    return app_->content_area->findChild<W*>(key);
  }
  void press(const QString& text) { testing::press_button(app_->content_area, text); }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    dialogs_ = std::make_shared<testing::ScriptedDialogs>();
  }
  void cleanup() {
    set_write_fault(std::nullopt);
    app_.reset();
    box_.reset();
  }

  void six_styled_tabs_hold_every_entry() {
    start();
    QTabWidget* notebook = app_->settings_page().settings_notebook;
    QStringList titles;
    for (int i = 0; i < notebook->count(); ++i) titles << notebook->tabText(i);
    QCOMPARE(titles, QStringList({"常规", "防护", "扫描", "清理", "性能", "高级"}));
    QVERIFY(notebook->styleSheet().contains(
        "QTabBar::tab:selected { background-color: #4ecdc4; color: black; }"));
    QVERIFY(notebook->styleSheet().contains("QTabBar::tab { background-color: #1a1a2e"));
    for (const FormEntry& e : app_->settings_vars.entries) {
      QVERIFY2(app_->content_area->findChild<QWidget*>(QString::fromStdString(e.key())), e.key());
    }
    QCOMPARE(app_->settings_vars.entries.size(), std::size_t(36));
  }

  void saving_a_changed_box_changes_that_key_and_adds_the_level() {
    start();
    const Json before = stored();
    control<QCheckBox>("cloud_protection")->setChecked(true);
    testing::CaptureFd out;
    press("💾 保存设置");
    const std::string printed = out.finish();
    std::size_t saves = 0;
    for (std::size_t at = 0; (at = printed.find("💾 设置已保存", at)) != std::string::npos; ++at)
      ++saves;
    QCOMPARE(saves, std::size_t(36));
    QCOMPARE(dialogs_->calls.back().text, QString("设置已保存并生效"));
    Json expected = before;
    expected["protection"]["cloud_protection"] = true;
    expected["protection"]["protection_level"] = "medium";
    QCOMPARE(dump_json(stored()), dump_json(expected));
  }

  void values_of_other_kinds_are_kept_and_shown() {
    start(R"({"general": {"theme": "solarized"}, "protection": {"level": "high"},
              "cleanup": {"clean_days": 99}, "performance": {"cpu_usage_limit": "55"}})");
    QCOMPARE(control<QComboBox>("theme")->currentText(), QString("solarized"));
    QCOMPARE(control<QComboBox>("protection_level")->currentText(), QString("high"));
    QCOMPARE(control<QSpinBox>("clean_days")->value(), 99);
    QCOMPARE(control<QSpinBox>("cpu_usage_limit")->value(), 55);
    press("💾 保存设置");
    const Json after = stored();
    QVERIFY(after["general"]["theme"] == Json("solarized"));
    QVERIFY(after["protection"]["protection_level"] == Json("high"));
    QVERIFY(after["protection"]["level"] == Json("high"));
    QVERIFY(after["cleanup"]["clean_days"] == Json(99));
    QVERIFY(after["performance"]["cpu_usage_limit"] == Json(55));
  }

  void saving_applies_protection_both_ways() {
    start();
    app_->realtime_protection->stop_monitoring();
    press("💾 保存设置");
    QVERIFY(app_->realtime_protection->is_monitoring());
    control<QCheckBox>("realtime_protection")->setChecked(false);
    press("💾 保存设置");
    QVERIFY(!app_->realtime_protection->is_monitoring());
    QVERIFY(stored()["protection"]["realtime_protection"] == Json(false));
  }

  void a_failed_write_shows_the_error_box() {
    start();
    const std::string before =
        testing::read_text(box_->path() / "home/.quillosecurity/settings.json");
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
    dialogs_->answers = {false};
    press("🔄 恢复默认");
    QCOMPARE(testing::read_text(box_->path() / "home/.quillosecurity/settings.json"), saved);
    dialogs_->answers = {true};
    press("🔄 恢复默认");
    QCOMPARE(dialogs_->calls.back().text, QString("设置已恢复为默认值"));
    QCOMPARE(dump_json(stored()), dump_json(SecuritySettings::default_settings()));
    QVERIFY(!control<QCheckBox>("game_mode")->isChecked());  // the form follows the store
    control<QCheckBox>("auto_update")->setChecked(false);
    press("❌ 取消");
    QCOMPARE(app_->page_shown(), PageId::home);
    QCOMPARE(dump_json(stored()), dump_json(SecuritySettings::default_settings()));
  }
};

QTEST_MAIN(SettingsPageGuiTest)
#include "settings_page_gui_test.moc"
