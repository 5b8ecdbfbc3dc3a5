/*
 * Shows the settings form as tabs of controls and carries it into the store when the user saves. A
 * control is filled from its form entry and writes edits straight back, so a save reads the form
 * and not the widgets. Saving asks for the unlock first, settles the password, stores one category
 * after another and then the exclusions, and only after that brings autostart, protection and the
 * kept password in line with what the store holds. A reset runs the other way: the store goes back
 * to its defaults and the form is refilled from it.
 */
#include "settings/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/native.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "platform/text_case.h"
#include "protection/realtime_protection.h"
#include "settings/password_lock.h"
#include "settings/password_prompt.h"
#include "settings/security_settings.h"
#include "settings/settings_form.h"
#include "settings/startup_manager.h"
#include "ui/page_scaffold.h"
#include "ui/theme.h"
#include "ui/ui_texts.h"

namespace quillo {
namespace {

// A text of the settings schema in the interface's language.
QString schema_text(const char* text) {
  // The context must be the one the schema marks its texts with, or Qt finds no translation and
  // hands the source text back.
  return QCoreApplication::translate("SettingsSchema", text);
}

// A control that shows the entry and writes every change back into it.
QWidget* control_for(FormEntry& entry) {
  // The handlers below keep this pointer, so the form's entries must not be added to, removed or
  // reallocated while the control lives. Refilling them in place is fine.
  FormEntry* e = &entry;
  const settings::SettingEntry& setting = *entry.setting;
  if (setting.kind == settings::SettingKind::flag) {
    auto* box = new QCheckBox;
    box->setChecked(entry.flag());
    // Connected after the initial value is set, so building the control writes nothing to the
    // form. The box is also the context object, which ends the connection with it.
    QObject::connect(box, &QCheckBox::toggled, box, [e](bool on) { e->value = on; });
    return box;
  }
  if (setting.kind == settings::SettingKind::number) {
    auto* spin = new QSpinBox;
    // A stored value outside the range is shown as it is, never changed behind the user.
    const long long value = entry.number();
    // The form holds a long long but the spin box an int, so the value is cut to a billion either
    // way first: 5000000000 shows as 1000000000, and the form keeps 5000000000 until the user
    // changes the number.
    const int shown = static_cast<int>(std::clamp<long long>(value, -1000000000, 1000000000));
    // Widens the range just enough for the stored value. With a range of 10 to 100, a stored 250
    // gives 10 to 250 and a stored 5 gives 5 to 100; without this setValue would pull it to the
    // nearest bound.
    spin->setRange(std::min(setting.range.low, shown), std::max(setting.range.high, shown));
    spin->setValue(shown);
    QObject::connect(spin, &QSpinBox::valueChanged, spin, [e](int v) { e->value = (long long)v; });
    return spin;
  }
  const QString text = to_qt(entry.text());
  if (setting.kind == settings::SettingKind::choice) {
    // Words shown, codes kept as each item's data and stored.
    auto* combo = new QComboBox;
    for (const char* choice : setting.choices) {
      combo->addItem(schema_text(std::string(settings::choice_word(choice)).c_str()),
                     QString(choice));
    }
    if (combo->findData(text) < 0) combo->addItem(text, text);  // an unknown value is kept
    combo->setCurrentIndex(combo->findData(text));
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [e, combo](int index) {
      // Index -1 means that nothing is selected; the entry then keeps its last code.
      if (index >= 0) e->value = combo->itemData(index).toString().toStdString();
    });
    return combo;
  }
  if (setting.kind == settings::SettingKind::time) {
    // A text such as "25:99" gives an invalid time and falls through to the line edit, where it
    // stays visible and can be corrected.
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

// The rows of the list widget and the items of the form's exclusions run in parallel: row n is
// item n. Whatever adds or removes one must do the same to the other, since removal finds the item
// by its row number.
QWidget* SettingsPage::exclusions_editor() {
  auto* editor = new QWidget;
  auto* column = new QVBoxLayout(editor);
  column->setContentsMargins(0, 0, 0, 0);
  auto* list = new QListWidget;
  list->setObjectName("exclusions");
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setStyleSheet(QStringLiteral("QListWidget { background-color: %1; color: %2; }")
                          .arg(theme::FIELD, theme::TEXT));
  list->setMinimumHeight(90);
  for (const std::string& path : form_.exclusions) list->addItem(to_qt(path));
  column->addWidget(list);

  auto* buttons = new QHBoxLayout;
  const auto button = [&](const QString& text, const char* name, const char* color) {
    QPushButton* b = make_action_button(text, color);
    b->setObjectName(name);
    buttons->addWidget(b);
    return b;
  };
  // Shared by both add buttons, whose handlers copy it because this local is gone by the time they
  // are clicked. No choice leaves the list as it was.
  const auto add = [this, list](std::optional<QString> chosen) {
    if (!chosen) return;
    const std::string path = utf8_text(path_from_qt(*chosen));
    // File names on some systems are plain bytes, so a path need not be valid UTF-8. Such a path
    // is turned away here, before it can enter the form and fail a later save.
    if (!is_valid_utf8(path)) {
      services_.warning(texts::tr(texts::TITLE_WARNING),
                        tr("排除项的路径不是有效的 UTF-8，无法保存"));
      return;
    }
    if (is_relative_exclusion(path)) {
      services_.warning(texts::tr(texts::TITLE_WARNING),
                        tr("排除项不是绝对路径，未添加: %1").arg(to_qt(path)));
      return;
    }
    // Whole texts are compared, so two spellings of one folder count as two exclusions.
    if (std::find(form_.exclusions.begin(), form_.exclusions.end(), path) !=
        form_.exclusions.end()) {
      return;  // listed already
    }
    form_.exclusions.push_back(path);
    list->addItem(to_qt(path));
  };
  QPushButton* add_folder = button(tr("➕ 添加文件夹"), "add_excluded_folder", theme::BLUE);
  QObject::connect(add_folder, &QPushButton::clicked, add_folder, [this, add] {
    add(services_.dialogs.choose_folder(services_.dialog_parent(), tr("选择要排除的文件夹"),
                                        to_qt(utf8_text(services_.folders.home))));
  });
  QPushButton* add_file = button(tr("➕ 添加文件"), "add_excluded_file", theme::BLUE);
  QObject::connect(add_file, &QPushButton::clicked, add_file, [this, add] {
    add(services_.dialogs.choose_open_file(services_.dialog_parent(), tr("选择要排除的文件"),
                                           to_qt(utf8_text(services_.folders.home))));
  });
  QPushButton* remove = button(tr("➖ 移除所选"), "remove_exclusions", theme::RED);
  QObject::connect(remove, &QPushButton::clicked, remove, [this, list] {
    // From the bottom, so the rows above keep their numbers.
    for (int row = list->count() - 1; row >= 0; --row) {
      if (!list->item(row)->isSelected()) continue;
      form_.exclusions.erase(form_.exclusions.begin() + row);
      // takeItem gives the item up to the caller, so it has to be deleted here.
      delete list->takeItem(row);
    }
  });
  buttons->addStretch(1);
  column->addLayout(buttons);
  return editor;
}

// The form, store, startup manager and protection are held by reference and must outlive the page.
// The callback may be empty and the password lock null; both are tested before use, and without a
// lock the password steps are skipped.
SettingsPage::SettingsPage(PageServices services, SettingsForm& form, SecuritySettings& store,
                           StartupManager& startup, RealTimeProtection& protection,
                           std::function<void()> applied, PasswordLock* password_lock)
    : services_(std::move(services)),
      form_(form),
      store_(store),
      startup_(startup),
      protection_(protection),
      applied_(std::move(applied)),
      password_lock_(password_lock) {}

// Connected in create_tab only when there is a lock and only to the password entry. That entry is
// a flag, so its control is a check box and the cast holds.
void SettingsPage::password_switched_on(QWidget* control) {
  auto* box = static_cast<QCheckBox*>(control);
  // Turned on again while the saved switch guards: the password it guards with stays.
  if (store_.get_bool(settings::PASSWORD_PROTECT) && password_lock_->is_set()) return;
  // Unticking fires the toggled signal again: the box's first handler writes false into the form,
  // and this one is not entered, as it is called only for on.
  if (!take_new_password()) box->setChecked(false);  // the form follows the box
}

bool SettingsPage::take_new_password() {
  const std::optional<std::string> password =
      ask_new_password(services_.dialogs, services_.dialog_parent());
  if (!password) return false;
  const Status set = password_lock_->set(*password);
  if (!set) services_.error(texts::tr(texts::TITLE_ERROR), to_qt(set.error()));
  return set.ok();
}

// Has to run before the categories are stored, because it may turn the form's flag off and the
// save must write that result.
void SettingsPage::password_before_save() {
  FormEntry* entry = form_.find(settings::PASSWORD_PROTECT.key);
  if (!password_lock_ || !entry || !entry->flag() || password_lock_->is_set()) return;
  // On without a password (the file edited by hand, or the record lost): one is set now.
  if (!take_new_password()) entry->value = false;
}

void SettingsPage::password_after_save() {
  // Asks the store and not the form, so the password is dropped only once the switch is really
  // stored as off. This also clears a password that was set on this page and then switched off
  // again before saving.
  if (!password_lock_ || store_.get_bool(settings::PASSWORD_PROTECT) || !password_lock_->is_set()) {
    return;
  }
  if (const Status cleared = password_lock_->clear(); !cleared) {
    services_.error(texts::tr(texts::TITLE_ERROR), to_qt(cleared.error()));
  }
}

QWidget* SettingsPage::create_tab(const settings::SettingCategory& category) {
  const QString name = to_qt(category.name);
  auto* tab = new QWidget;
  tab->setObjectName("tab_" + name);
  tab->setAttribute(Qt::WA_StyledBackground, true);
  // The background is tied to the tab's object name, so it does not spread to the controls inside;
  // the name here must match the one set above.
  tab->setStyleSheet(QStringLiteral("QWidget#tab_%1 { background-color: %2; } QLabel, QCheckBox "
                                    "{ color: %3; }")
                         .arg(name, theme::SECTION, theme::TEXT));
  auto* form = new QFormLayout(tab);
  form->setContentsMargins(20, 20, 20, 20);
  form->setLabelAlignment(Qt::AlignLeft);
  for (FormEntry& entry : form_.entries) {
    if (entry.setting->category != &category) continue;
    QWidget* control = control_for(entry);
    control->setObjectName(to_qt(entry.key()));
    // A greyed control still has its form entry, so its value is written back with the others on a
    // save.
    control->setEnabled(entry.setting->available);
    if (entry.setting == &settings::PASSWORD_PROTECT && password_lock_) {
      // Added after the handler from control_for, and Qt calls handlers in the order of
      // connection: the form already says true when the password is asked for, and a refusal then
      // sets it to false.
      QObject::connect(static_cast<QCheckBox*>(control), &QCheckBox::toggled, control,
                       [this, control](bool on) {
                         if (on) password_switched_on(control);
                       });
    }
    if (entry.setting->note == nullptr) {
      form->addRow(schema_text(entry.setting->label), control);
      continue;
    }
    // The control with its note beside it.
    auto* noted = new QWidget;
    auto* line = new QHBoxLayout(noted);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(control);
    auto* note = new QLabel(schema_text(entry.setting->note));
    note->setObjectName(to_qt(entry.key()) + "_note");
    note->setStyleSheet(QStringLiteral("color: %1;").arg(theme::MUTED));
    line->addWidget(note);
    line->addStretch(1);
    form->addRow(schema_text(entry.setting->label), noted);
  }
  // The form's entries leave lists out, so the loop above makes no row for the exclusions; their
  // editor is added by hand at the end of their category's tab.
  if (&category == settings::EXCLUSIONS.category) form->addRow(tr("排除项"), exclusions_editor());
  return tab;
}

void SettingsPage::style_settings_notebook() {
  // The pointer turns null when Qt deletes the tabs, so restyling while the page is not shown does
  // nothing.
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
  for (const settings::SettingCategory* category : settings::CATEGORIES) {
    settings_notebook->addTab(create_tab(*category), schema_text(category->tab_title));
  }
  frame_layout->addWidget(settings_notebook);
  page->addWidget(frame, 1);

  QWidget* buttons = make_panel(theme::BASE);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(20, 20, 20, 20);
  const auto button = [](const QString& text, const char* color) {
    QPushButton* b = make_action_button(text, color, 30, 10);
    b->setFont(theme::font(12));
    return b;
  };
  QPushButton* save = button(tr("💾 保存设置"), theme::GREEN);
  QPushButton* reset = button(tr("🔄 恢复默认"), theme::ORANGE);
  QPushButton* cancel = button(tr("❌ 取消"), theme::RED);
  QObject::connect(save, &QPushButton::clicked, save, [this] { save_all_settings(); });
  QObject::connect(reset, &QPushButton::clicked, reset, [this] { reset_settings(); });
  QObject::connect(cancel, &QPushButton::clicked, cancel,
                   [this] { services_.show_page(PageId::home); });
  row->addWidget(save);
  row->addSpacing(20);
  row->addWidget(reset);
  row->addStretch(1);
  row->addWidget(cancel);
  page->addWidget(buttons);
}

// Stops at the first value that cannot be written. The keys before it are already stored, so a
// failure at the third key leaves the first two changed. A key without a form entry is skipped.
Status SettingsPage::save_category_settings(const std::string& category,
                                            const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const FormEntry* entry = form_.find(key);
    if (!entry) continue;
    if (Status saved = store_.set(category, key, entry->as_json()); !saved) return saved;
  }
  return {};
}

void SettingsPage::save_all_settings() {
  const auto failed = [this](const std::string& error) {
    services_.error(texts::tr(texts::TITLE_ERROR), tr("保存设置失败: %1").arg(to_qt(error)));
  };
  // A refused unlock ends the save before anything is asked, stored or switched.
  if (!services_.unlocked(QT_TRANSLATE_NOOP("PasswordPrompt", "保存设置"))) return;
  try {
    password_before_save();
    for (const settings::SettingCategory* category : settings::CATEGORIES) {
      const Status saved = save_category_settings(category->name, form_.keys_of(category->name));
      // Leaving here also skips autostart, protection, the password clean-up and the callback, so
      // a failed save does not act on half-stored settings.
      if (!saved) return failed(saved.error());
    }
    // Written only when the texts differ. The store's read drops items that are not texts, so a
    // hand-edited list of "/a" and 5 equals a form holding "/a" and stays untouched in the file.
    if (form_.exclusions != store_.get_texts(settings::EXCLUSIONS)) {
      if (const Status saved = store_.set(settings::EXCLUSIONS, Json(form_.exclusions)); !saved) {
        return failed(saved.error());
      }
    }
    if (store_.get_bool(settings::START_WITH_WINDOWS)) {
      (void)startup_.add_to_startup();
    } else {
      (void)startup_.remove_from_startup();
    }
    // Only a difference between the wish and the present state acts: protection that already runs
    // is neither stopped nor started again by a save.
    const bool wanted = store_.get_bool(settings::REALTIME_PROTECTION);
    if (wanted && !protection_.is_monitoring()) (void)protection_.start_monitoring();
    if (!wanted && protection_.is_monitoring()) (void)protection_.stop_monitoring();
    password_after_save();
    if (applied_) applied_();
    services_.info(texts::tr(texts::TITLE_SUCCESS), tr("设置已保存并生效"));
  } catch (const std::exception& e) {
    failed(e.what());  // a settings category that is not a map
  }
}

void SettingsPage::reset_settings() {
  // The question comes before the unlock, so a user who declines is not asked to unlock.
  if (!services_.ask(texts::tr(texts::TITLE_CONFIRM), tr("确定要恢复所有设置为默认值吗？"))) {
    return;
  }
  if (!services_.unlocked(QT_TRANSLATE_NOOP("PasswordPrompt", "恢复默认设置"))) return;
  (void)store_.reset_to_default();
  // The form follows the store, so a later save writes the defaults.
  form_.load_settings_to_vars(store_);
  // The password switch is off by default, so once the store holds the defaults this forgets a
  // password that was kept.
  password_after_save();
  if (applied_) applied_();  // the defaults act at once, as a save's values do
  // Controls read the form only when they are made, so the page is shown anew to display the
  // refilled values.
  services_.show_page(PageId::settings);
  services_.info(texts::tr(texts::TITLE_SUCCESS), tr("设置已恢复为默认值"));
}

}  // namespace quillo
