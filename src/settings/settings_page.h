#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "ui/page_services.h"

class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace quillo {

class PasswordLock;
class RealTimeProtection;
class SecuritySettings;
class SettingsForm;
class StartupManager;
namespace settings {
struct SettingCategory;
}

// The settings page: six tabs whose controls edit the settings form, and save, reset and
// cancel. Its widgets live only while it is shown; the form lives in the application, so edits
// survive leaving the page.
class SettingsPage {
  Q_DECLARE_TR_FUNCTIONS(SettingsPage)

 public:
  SettingsPage(PageServices services, SettingsForm& form, SecuritySettings& store,
               StartupManager& startup, RealTimeProtection& protection,
               std::function<void()> applied = {}, PasswordLock* password_lock = nullptr);

  void build(QVBoxLayout* page);
  void style_settings_notebook();
  void save_all_settings();
  // The store's failure when a value cannot be written.
  Status save_category_settings(const std::string& category, const std::vector<std::string>& keys);
  void reset_settings();

  QPointer<QTabWidget> settings_notebook;

 private:
  QWidget* create_tab(const settings::SettingCategory& category);
  // The list of exclusions with its add and remove buttons; edits go to the form.
  QWidget* exclusions_editor();
  // The password switch turned on: a new password is asked for and kept at once (it guards
  // only once the switch is saved on); nothing given turns the switch off again.
  void password_switched_on(QWidget* box);
  // Asks for a new password and keeps it; false (said) when none was given or kept.
  bool take_new_password();
  // Keeps the stored password in step with the saved switch: one is asked for when the
  // switch is to be saved on without one, and it is forgotten once the switch is saved off.
  void password_before_save();
  void password_after_save();

  PageServices services_;
  SettingsForm& form_;
  SecuritySettings& store_;
  StartupManager& startup_;
  RealTimeProtection& protection_;
  // Runs after a save that succeeded and after a reset, so that what reads the settings
  // takes them up.
  std::function<void()> applied_;
  PasswordLock* password_lock_;
};

}  // namespace quillo
