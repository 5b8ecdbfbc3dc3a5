#pragma once

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/exit_watchdog.h"
#include "platform/known_folders.h"
#include "platform/path_names.h"
#include "platform/time_format.h"
#include "platform/worker.h"
#include "quarantine/auto_quarantine.h"
#include "scan/scan_types.h"
#include "settings/security_settings.h"
#include "settings/settings_form.h"
#include "ui/app_stats.h"
#include "ui/page_services.h"
#include "ui/pages.h"

class QLabel;
class QVBoxLayout;
class QWidget;

namespace quillo {

class BackgroundDuties;
class Dialogs;
class NotificationSink;
class SystemTray;
class GuardedApplication;
class MainConsole;
class QuarantineSystem;
class RootWindow;
class ScanEngine;
class SecuritySettings;
class StartupManager;
class ScanPage;
class QuarantinePage;
class ProtectionPage;
class CleanupPage;
class CleanupSystem;
class Metrics;
class MonitorPage;
class LogsPage;
class HomePage;
class SettingsPage;
class FloatingWidget;
class HelpPage;
class ProgramLogs;
class PasswordLock;
class SystemMonitor;
class RealTimeProtection;
class Shell;
class SignalBridge;
class SignatureFolderLook;
class SingleInstance;
class VirusDatabase;

// The command line the toolkit reads its options from (argv outlives the program's run).
void use_toolkit_arguments(int argc, char** argv);

// What the application object is given: its folders, its dialogs and shell, and whether
// creating it runs the event loop (the program) or returns at once (tests).
struct AppEnvironment {
  KnownFolders folders = KnownFolders::from_environment();
  std::shared_ptr<Dialogs> dialogs;  // the Qt dialogs when empty
  std::shared_ptr<Shell> shell;      // the Qt shell when empty
  std::shared_ptr<Metrics> metrics;  // the machine's when empty
  // Takes the requests of later starts to show the console; none in tests.
  SingleInstance* instance = nullptr;
  // The desktop's notification service and tray (when it has one) when empty; the clock of
  // the scan schedule.
  std::shared_ptr<NotificationSink> notifications;
  std::function<std::unique_ptr<SystemTray>()> tray;
  NowFn now = system_now;
  // Whether a full-screen window has the focus (game mode); the desktop's answer when empty.
  std::function<bool()> full_screen;
  bool run_event_loop = true;
};

// Owns every engine, the run's counters and the windows. Creating it performs the whole
// start-up and, for the program, runs the event loop until the root window is closed.
class SecurityGuardUIWithSettings : public QObject {
  // Stands down only once everything else is gone: the whole orderly end is watched.
  ExitWatchdog exit_watchdog_;
  // Declared first so that it is destroyed last, after every engine and widget.
  std::unique_ptr<GuardedApplication> owned_app_;

 public:
  SecurityGuardUIWithSettings();
  explicit SecurityGuardUIWithSettings(AppEnvironment environment);
  ~SecurityGuardUIWithSettings() override;

  void create_main_console();
  // Brings the console to the front, building it again when it was closed.
  void show_console();
  void clear_content_area();
  void update_time();
  // Registers the program to start with the session when the setting asks for it.
  void check_startup();
  // After a save on the settings page: what reads the settings takes them up again.
  void apply_settings();
  // Builds the console (on the page it shows) and the floating widget again in the palette
  // now in use, once the current event is handled.
  void restyle_windows();
  void signatures_reloaded();

  void show_home_page();
  void show_scan_page();
  void show_protection_page();
  void show_cleanup_page();
  void show_monitor_page();
  void show_quarantine_page();
  void show_logs_page();
  void show_settings();
  void show_help_page();
  void show_page(PageId page);
  // What each page is given: dialogs, shell, counters, folders, the console, page switching.
  PageServices page_services();

  // "🔍 快速扫描", also from pages other than the scan page.
  void quick_scan();
  // "⚡ 一键清理", also from the home page.
  void onekey_cleanup();
  // Opens a new diagnosis window and returns it.
  QWidget* system_diagnosis();
  HomePage& home_page() const { return *home_page_; }
  SettingsPage& settings_page() const { return *settings_page_; }
  void initialize_settings_vars();

  // The floating widget.
  void create_floating_window();
  void refresh_stats();
  void close_floating();
  ScanPage& scan_page() const { return *scan_page_; }
  QuarantinePage& quarantine_page() const { return *quarantine_page_; }
  ProtectionPage& protection_page() const { return *protection_page_; }
  CleanupPage& cleanup_page() const { return *cleanup_page_; }
  MonitorPage& monitor_page() const { return *monitor_page_; }
  LogsPage& logs_page() const { return *logs_page_; }
  PageId page_shown() const { return page_shown_; }

  Dialogs& dialogs() const { return *dialogs_; }
  Shell& shell() const { return *shell_; }
  const KnownFolders& folders() const { return folders_; }

  // The tray's entries: the console on the home page, protection on or off, the end (after
  // the password, when one guards the program).
  void open_console();
  void toggle_protection();
  void quit();
  // The one way out, for the tray, the root window's close, the system's request and the
  // signals: the event loop ends at once and no window's close handler is asked, so nothing
  // can cancel it. In the program, a watchdog ends the process if the orderly end sticks.
  void end_program();
  bool ending() const { return ending_; }
  BackgroundDuties& duties() const { return *duties_; }

  // Stops the workers and drops posted tasks; safe to call twice.
  void shutdown();
  // Hands the files signatures judged to automatic quarantine; `done` (when given) gets the
  // outcomes after the tray and the notifications have been told.
  void submit_auto_quarantine(std::vector<AutoQuarantineCandidate> candidates,
                              AutoQuarantine::Done done);
  // The daily cleanup of the categories that are on, on a thread of its own: one console
  // line, cleanup.log lines and one notice with what was freed.
  void auto_clean();
  bool auto_cleaning() const { return cleaning_.running(); }
  // Reloads the signatures on a thread of its own once a change to the signature folder has
  // held still from one look to the next; the schedule's poll asks it while 检查更新 or
  // 自动更新 is on.
  void check_signature_folder();
  bool reloading_signatures() const { return reloading_.running(); }

  // The fields, in the order start-up fills them.
  std::unique_ptr<StartupManager> startup_manager;
  std::unique_ptr<SecuritySettings> settings;
  std::unique_ptr<VirusDatabase> virus_db;
  std::unique_ptr<ScanEngine> scan_engine;
  std::unique_ptr<RealTimeProtection> realtime_protection;
  std::unique_ptr<CleanupSystem> cleanup_system;
  std::unique_ptr<SystemMonitor> system_monitor;
  std::unique_ptr<QuarantineSystem> quarantine_system;
  // Moves what signatures judged on a worker of its own, where that cannot hurt.
  std::unique_ptr<AutoQuarantine> auto_quarantine_;
  // Shared with the scan and cleanup hooks; the console observer holds it weakly.
  std::shared_ptr<ProgramLogs> program_logs;
  AppStats stats;
  QPointer<QWidget> root;
  QPointer<MainConsole> console_win;
  QPointer<QWidget> content_area;
  QPointer<QLabel> status_label;
  QPointer<QLabel> time_label;
  QPointer<FloatingWidget> floating_win;
  SettingsForm settings_vars;

 private:
  void start_up(bool run_event_loop);
  void start_gui();
  // scan.log, cleanup.log and system.log: the start-up line, console failures, protection.
  void start_program_logs();
  // The settings' rules for scans or protection, the program's own files kept safe.
  ScanRules rules_for(RulesFor purpose) const;
  // True when `what` may be done: no password guards the program, or the right one was typed.
  bool unlock(const char* what);

  KnownFolders folders_;
  // The executable and the autostart entry: the rules of scans and protection keep them safe.
  PathExclusions own_files_;
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<Shell> shell_;
  std::unique_ptr<RootWindow> root_window_;
  std::unique_ptr<ScanPage> scan_page_;
  std::unique_ptr<QuarantinePage> quarantine_page_;
  std::unique_ptr<ProtectionPage> protection_page_;
  std::unique_ptr<CleanupPage> cleanup_page_;
  std::unique_ptr<MonitorPage> monitor_page_;
  std::unique_ptr<LogsPage> logs_page_;
  std::unique_ptr<HomePage> home_page_;
  std::unique_ptr<SettingsPage> settings_page_;
  // The password that may guard turning protection off, saving settings, restoring from,
  // deleting from and emptying the vault, and quitting.
  std::unique_ptr<PasswordLock> password_lock_;
  bool told_unguarded_ = false;  // the switch guards without a record: said once a run
  std::unique_ptr<HelpPage> help_page_;
  std::shared_ptr<Metrics> metrics_;
  SingleInstance* instance_ = nullptr;
  std::shared_ptr<NotificationSink> notifications_;
  std::function<std::unique_ptr<SystemTray>()> make_tray_;
  NowFn now_;
  std::function<bool()> full_screen_;
  std::unique_ptr<BackgroundDuties> duties_;
  SignalBridge* signal_bridge_ = nullptr;
  PageId page_shown_ = PageId::home;
  // The page builders, indexed by PageId.
  std::array<std::function<void(QVBoxLayout*)>, PAGE_ENTRIES.size()> page_builders_;
  bool shut_down_ = false;
  bool runs_event_loop_ = false;
  bool ending_ = false;
  std::unique_ptr<SignatureFolderLook> signature_look_;  // when the folder is reloaded
  Worker reloading_;
  Worker cleaning_;  // last: joined before what its run uses goes
};

}  // namespace quillo
