# The program's Qt layer, the same on every system (relative to src/); each system adds its
# own halves of the desktop parts.
set(QUILLO_UI_SOURCES
  platform/qt/dialogs.cpp
  platform/qt/shell.cpp
  platform/qt/ui_dispatch.cpp
  platform/qt/qt_paths.cpp
  platform/qt/single_instance.cpp
  platform/qt/system_tray.cpp
  platform/qt/toolkit_translations.cpp
  app/background_duties.cpp
  ui/theme.cpp
  ui/page_scaffold.cpp
  ui/engine_texts.cpp
  app/main_console.cpp
  app/guarded_application.cpp
  app/security_guard_ui.cpp
  app/home_page.cpp
  app/floating_widget.cpp
  scan/scan_results_model.cpp
  scan/custom_scan_dialog.cpp
  scan/scan_page.cpp
  quarantine/quarantine_page.cpp
  protection/protection_page.cpp
  cleanup/cleanup_page.cpp
  monitor/monitor_page.cpp
  monitor/diagnosis_dialog.cpp
  logs_help/logs_page.cpp
  logs_help/help_page.cpp
  settings/settings_page.cpp
  settings/password_prompt.cpp
)

# The help page's links, set when the program is built.
set(QUILLO_WEBSITE "https://www.example.com" CACHE STRING "The product website")
set(QUILLO_SUPPORT_MAIL "support@example.com" CACHE STRING "The support mail address")
set(QUILLO_UI_DEFINITIONS QUILLO_WEBSITE="${QUILLO_WEBSITE}"
  QUILLO_SUPPORT_MAIL="${QUILLO_SUPPORT_MAIL}")
