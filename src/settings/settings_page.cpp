#include "settings/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "app/main_console.h"
#include "app/page_scaffold.h"
#include "app/security_guard_ui.h"
#include "app/theme.h"
#include "app/ui_texts.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "protection/realtime_protection.h"
#include "settings/security_settings.h"
#include "settings/settings_form.h"
#include "settings/startup_manager.h"

namespace quillo {
namespace {

const char* const CATEGORIES[] = {"general", "protection",  "scan",
                                  "cleanup", "performance", "advanced"};
const char* const TAB_TITLES[] = {"常规", "防护", "扫描", "清理", "性能", "高级"};

const std::map<std::string, const char*>& labels() {
  static const std::map<std::string, const char*> names = {
      {"language", "界面语言"},
      {"theme", "界面主题"},
      {"start_with_windows", "开机自动启动"},
      {"minimize_to_tray", "最小化到托盘"},
      {"show_notifications", "显示通知"},
      {"check_updates", "检查更新"},
      {"auto_update", "自动更新"},
      {"realtime_protection", "实时防护"},
      {"cloud_protection", "云防护"},
      {"auto_quarantine", "自动隔离威胁"},
      {"scan_compressed", "扫描压缩文件"},
      {"heuristic_scan", "启发式扫描"},
      {"monitor_usb", "监控USB设备"},
      {"monitor_network", "监控网络"},
      {"protection_level", "防护级别"},
      {"scan_sensitivity", "扫描灵敏度"},
      {"scan_archives", "扫描压缩包"},
      {"scan_pup", "扫描潜在有害程序"},
      {"scan_memory", "扫描内存"},
      {"scan_startup", "扫描启动项"},
      {"scan_schedule", "定时扫描"},
      {"scan_time", "扫描时间 (HH:MM)"},
      {"auto_clean_temp", "自动清理临时文件"},
      {"auto_clean_logs", "自动清理日志"},
      {"auto_clean_cache", "自动清理缓存"},
      {"clean_recycle_bin", "清理回收站"},
      {"clean_days", "清理天数"},
      {"game_mode", "游戏模式"},
      {"cpu_usage_limit", "CPU使用上限 (%)"},
      {"memory_optimization", "内存优化"},
      {"show_performance_widget", "显示性能小组件"},
      {"enable_debug", "启用调试"},
      {"enable_logging", "启用日志"},
      {"log_level", "日志级别"},
      {"proxy_server", "代理服务器"},
      {"password_protect", "密码保护"},
  };
  return names;
}

const std::map<std::string, std::vector<const char*>>& choices() {
  static const std::map<std::string, std::vector<const char*>> known = {
      {"language", {"zh_CN", "en_US"}},
      {"theme", {"dark", "light"}},
      {"protection_level", {"low", "medium", "high"}},
      {"scan_sensitivity", {"low", "medium", "high"}},
      {"scan_schedule", {"daily", "weekly", "monthly", "never"}},
      {"log_level", {"debug", "info", "warning", "error"}},
  };
  return known;
}

struct Range {
  int low, high;
};
const std::map<std::string, Range>& ranges() {
  static const std::map<std::string, Range> known = {{"clean_days", {1, 30}},
                                                     {"cpu_usage_limit", {10, 100}}};
  return known;
}

// A control that shows the entry and writes every change back into it.
QWidget* control_for(FormEntry& entry) {
  FormEntry* e = &entry;
  if (entry.kind == FormKind::flag) {
    auto* box = new QCheckBox;
    box->setChecked(entry.flag());
    QObject::connect(box, &QCheckBox::toggled, box, [e](bool on) { e->value = on; });
    return box;
  }
  if (entry.kind == FormKind::number) {
    auto* spin = new QSpinBox;
    const auto found = ranges().find(entry.key);
    const Range range = found != ranges().end() ? found->second : Range{0, 1000000};
    // A stored value outside the range is shown as it is, never changed behind the user.
    const long long value = entry.number();
    const int shown = static_cast<int>(std::clamp<long long>(value, -1000000000, 1000000000));
    spin->setRange(std::min(range.low, shown), std::max(range.high, shown));
    spin->setValue(shown);
    QObject::connect(spin, &QSpinBox::valueChanged, spin, [e](int v) { e->value = (long long)v; });
    return spin;
  }
  const QString text = to_qt(entry.text());
  if (const auto known = choices().find(entry.key); known != choices().end()) {
    auto* combo = new QComboBox;
    for (const char* choice : known->second) combo->addItem(choice);
    if (combo->findText(text) < 0) combo->addItem(text);  // an unknown value is kept
    combo->setCurrentText(text);
    QObject::connect(combo, &QComboBox::currentTextChanged, combo,
                     [e](const QString& t) { e->value = t.toStdString(); });
    return combo;
  }
  if (entry.key == "scan_time") {
    const QTime time = QTime::fromString(text, "HH:mm");
    if (time.isValid()) {
      auto* edit = new QTimeEdit(time);
      edit->setDisplayFormat("HH:mm");
      QObject::connect(edit, &QTimeEdit::timeChanged, edit,
                       [e](QTime t) { e->value = t.toString("HH:mm").toStdString(); });
      return edit;
    }
  }
  auto* line = new QLineEdit(text);
  QObject::connect(line, &QLineEdit::textChanged, line,
                   [e](const QString& t) { e->value = t.toStdString(); });
  return line;
}

}  // namespace

SettingsPage::SettingsPage(SecurityGuardUIWithSettings& app) : app_(app) {}

QWidget* SettingsPage::create_tab(const std::string& category) {
  auto* tab = new QWidget;
  tab->setObjectName(QString::fromStdString("tab_" + category));
  tab->setAttribute(Qt::WA_StyledBackground, true);
  tab->setStyleSheet(QStringLiteral("QWidget#tab_%1 { background-color: %2; } QLabel, QCheckBox "
                                    "{ color: %3; }")
                         .arg(to_qt(category), theme::SECTION, theme::TEXT));
  auto* form = new QFormLayout(tab);
  form->setContentsMargins(20, 20, 20, 20);
  form->setLabelAlignment(Qt::AlignLeft);
  for (FormEntry& entry : app_.settings_vars.entries) {
    if (entry.category != category) continue;
    QWidget* control = control_for(entry);
    control->setObjectName(to_qt(entry.key));
    form->addRow(labels().at(entry.key), control);
  }
  return tab;
}

void SettingsPage::style_settings_notebook() {
  if (!settings_notebook) return;
  settings_notebook->setStyleSheet(
      QStringLiteral("QTabWidget::pane { background-color: %1; border: none; }"
                     "QTabBar::tab { background-color: %2; color: %3; padding: 5px 10px; }"
                     "QTabBar::tab:selected { background-color: %4; color: %5; }")
          .arg(theme::SECTION, theme::BAR, theme::TEXT, theme::ACCENT, theme::SELECTED_TAB_TEXT));
}

void SettingsPage::build(QVBoxLayout* page) {
  QWidget* frame = make_panel(theme::BASE);
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(20, 0, 20, 0);
  settings_notebook = new QTabWidget;
  style_settings_notebook();
  for (int i = 0; i < 6; ++i) settings_notebook->addTab(create_tab(CATEGORIES[i]), TAB_TITLES[i]);
  frame_layout->addWidget(settings_notebook);
  page->addWidget(frame, 1);

  QWidget* buttons = make_panel(theme::BASE);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(20, 20, 20, 20);
  const auto button = [](const char* text, const char* color) {
    QPushButton* b = make_action_button(text, color, 30, 10);
    b->setFont(theme::font(12));
    return b;
  };
  QPushButton* save = button("💾 保存设置", theme::GREEN);
  QPushButton* reset = button("🔄 恢复默认", theme::ORANGE);
  QPushButton* cancel = button("❌ 取消", theme::RED);
  QObject::connect(save, &QPushButton::clicked, save, [this] { save_all_settings(); });
  QObject::connect(reset, &QPushButton::clicked, reset, [this] { reset_settings(); });
  QObject::connect(cancel, &QPushButton::clicked, cancel, [this] { app_.show_home_page(); });
  row->addWidget(save);
  row->addSpacing(20);
  row->addWidget(reset);
  row->addStretch(1);
  row->addWidget(cancel);
  page->addWidget(buttons);
}

Status SettingsPage::save_category_settings(const std::string& category,
                                            const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const FormEntry* entry = app_.settings_vars.find(key);
    if (!entry) continue;
    if (Status saved = app_.settings->set(category, key, entry->as_json()); !saved) return saved;
  }
  return {};
}

void SettingsPage::save_all_settings() {
  const auto failed = [this](const std::string& error) {
    app_.dialogs().show_error(app_.console_win, texts::TITLE_ERROR,
                              "保存设置失败: " + to_qt(error));
  };
  try {
    for (const char* category : CATEGORIES) {
      const Status saved = save_category_settings(category, app_.settings_vars.keys_of(category));
      if (!saved) return failed(saved.error());
    }
    if (setting_is_true(app_.settings->get("general", "start_with_windows"))) {
      (void)app_.startup_manager->add_to_startup();
    } else {
      (void)app_.startup_manager->remove_from_startup();
    }
    RealTimeProtection& protection = *app_.realtime_protection;
    const bool wanted = setting_is_true(app_.settings->get("protection", "realtime_protection"));
    if (wanted && !protection.is_monitoring()) (void)protection.start_monitoring();
    if (!wanted && protection.is_monitoring()) (void)protection.stop_monitoring();
    app_.dialogs().show_info(app_.console_win, texts::TITLE_SUCCESS, "设置已保存并生效");
  } catch (const std::exception& e) {
    failed(e.what());  // a settings category that is not a map
  }
}

void SettingsPage::reset_settings() {
  if (!app_.dialogs().ask_yes_no(app_.console_win, texts::TITLE_CONFIRM,
                                 "确定要恢复所有设置为默认值吗？")) {
    return;
  }
  (void)app_.settings->reset_to_default();
  // The form follows the store, so a later save writes the defaults.
  app_.settings_vars.load_settings_to_vars(*app_.settings);
  app_.show_settings();
  app_.dialogs().show_info(app_.console_win, texts::TITLE_SUCCESS, "设置已恢复为默认值");
}

}  // namespace quillo
