/*
 * Wires the program together: it creates the settings, signature database, scanner, protection,
 * cleanup, monitor and quarantine, then the pages and windows that show them, and the callbacks by
 * which they reach one another. start_up() goes in order of dependency, from logs and settings
 * over the engines and the toolkit to the background duties, and last enters the event loop if
 * asked. Workers hand results to the UI thread through post_to_ui. Many callbacks test duties_ or
 * a window first, since these may not exist yet or may be gone. shutdown() stops the workers
 * before it destroys the windows.
 */
#include "app/security_guard_ui.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <string_view>

#include "app/background_duties.h"
#include "app/floating_widget.h"
#include "app/guarded_application.h"
#include "app/home_page.h"
#include "app/main_console.h"
#include "app/signal_bridge.h"
#include "cleanup/cleanup_page.h"
#include "cleanup/cleanup_system.h"
#include "logs_help/help_page.h"
#include "logs_help/logs_page.h"
#include "logs_help/program_logs.h"
#include "monitor/diagnosis_dialog.h"
#include "monitor/monitor_page.h"
#include "monitor/monitor_texts.h"
#include "monitor/system_monitor.h"
#include "platform/console.h"
#include "platform/failure_trace.h"
#include "platform/metrics.h"
#include "platform/own_program.h"
#include "platform/path_names.h"
#include "platform/qt/desktop_notifications.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/display_check.h"
#include "platform/qt/full_screen.h"
#include "platform/qt/qt_paths.h"
#include "platform/qt/shell.h"
#include "platform/qt/single_instance.h"
#include "platform/qt/system_tray.h"
#include "platform/qt/toolkit_translations.h"
#include "platform/qt/ui_dispatch.h"
#include "platform/size_text.h"
#include "platform/time_format.h"
#include "platform/trash.h"
#include "platform/worker.h"
#include "protection/protection_page.h"
#include "protection/realtime_protection.h"
#include "quarantine/auto_quarantine.h"
#include "quarantine/quarantine_page.h"
#include "quarantine/quarantine_system.h"
#include "scan/scan_engine.h"
#include "scan/scan_page.h"
#include "scan/signature_folder.h"
#include "scan/virus_database.h"
#include "settings/password_lock.h"
#include "settings/password_prompt.h"
#include "settings/security_settings.h"
#include "settings/settings_page.h"
#include "settings/startup_manager.h"
#include "ui/page_scaffold.h"
#include "ui/theme.h"

namespace quillo {
namespace {

// The toolkit wants argc and argv that outlive it: the program's own (its only options are
// the toolkit's, such as "-platform offscreen"), or a name of its own in tests.
int toolkit_argc = 1;
char toolkit_name[] = "quillo";
// Ends in a null pointer, as an argv does by convention; the name is a writable array because argv
// is not const.
char* default_argv[] = {toolkit_name, nullptr};
char** toolkit_argv = default_argv;

}  // namespace

// Has to be called before start_gui() creates the application from these two variables. An empty
// or null list leaves the built-in name in place.
void use_toolkit_arguments(int argc, char** argv) {
  if (argc < 1 || argv == nullptr) return;
  toolkit_argc = argc;
  toolkit_argv = argv;
}

SecurityGuardUIWithSettings::SecurityGuardUIWithSettings()
    : SecurityGuardUIWithSettings(AppEnvironment{}) {}

// Takes over the substitutes the caller supplies and fills the gaps with the desktop versions. The
// whole start happens inside the constructor: with run_event_loop set, it returns only after the
// event loop has ended.
SecurityGuardUIWithSettings::SecurityGuardUIWithSettings(AppEnvironment environment)
    : folders_(std::move(environment.folders)),
      dialogs_(std::move(environment.dialogs)),
      shell_(std::move(environment.shell)),
      metrics_(std::move(environment.metrics)),
      instance_(environment.instance),
      notifications_(std::move(environment.notifications)),
      make_tray_(std::move(environment.tray)),
      now_(std::move(environment.now)),
      full_screen_(std::move(environment.full_screen)) {
  // An empty notifications_ is not filled here but near the end of start_up().
  if (!dialogs_) dialogs_ = std::make_shared<QtDialogs>();
  if (!full_screen_) full_screen_ = foreground_is_full_screen;
  if (!make_tray_) make_tray_ = make_desktop_tray;
  if (!shell_) shell_ = std::make_shared<QtShell>();
  // Uses the member, since environment.folders has already been moved from.
  if (!metrics_) metrics_ = make_system_metrics(folders_);
  start_up(environment.run_event_loop);
}

// An earlier explicit call to shutdown() is allowed; the second one returns at once.
SecurityGuardUIWithSettings::~SecurityGuardUIWithSettings() { shutdown(); }

void SecurityGuardUIWithSettings::start_up(bool run_event_loop) {
  runs_event_loop_ = run_event_loop;
  console_line("🛡️ 启动Quillo安全卫士 - 完整功能版...");
  // This leaves through the constructor, so the destructor and its shutdown() do not run; the
  // members built so far are destroyed one by one.
  if (!folders_.home_problem.empty()) throw TracedError(folders_.home_problem);
  if (!folders_.ignored_home.empty()) {
    console_line("⚠️ HOME 不是绝对路径，已忽略: " + folders_.ignored_home +
                 "；使用用户账户的主文件夹: " + folders_.home.string());
  }

  // Comes before the settings are read, so console lines written while they load already reach the
  // log. configure() then passes it the settings.
  start_program_logs();
  startup_manager = std::make_unique<StartupManager>(session_autostart(folders_.config_home));
  settings = std::make_unique<SecuritySettings>(folders_.data_folder);
  program_logs->configure(*settings);
  password_lock_ = std::make_unique<PasswordLock>(folders_.data_folder);
  // The setting asks for a password but there is no record to check one against. unlock() lets
  // actions through in this state, so it is announced both on the console and in the log.
  if (settings->get_bool(settings::PASSWORD_PROTECT) && !password_lock_->is_set()) {
    console_line(PASSWORD_RECORD_MISSING);
    program_logs->log_system(LogLevel::warning, PASSWORD_RECORD_MISSING);
  }
  std::vector<std::string> own{own_executable_path()};
#ifndef _WIN32
  own.push_back(utf8_text(startup_manager->autostart().entry_path(APP_NAME)));
#endif
  // Holds the executable and, outside Windows, the autostart entry. It is set before the scanner
  // and protection are made, because their rules come from rules_for(), which reads it.
  own_files_ = PathExclusions(own);
  // Before the load, so a change made while it reads counts as not loaded.
  signature_look_ =
      std::make_unique<SignatureFolderLook>(folders_.data_folder / SIGNATURE_FOLDER_NAME);
  virus_db =
      std::make_unique<VirusDatabase>(folders_.data_folder, system_now,
                                      VirusDatabase::Mode::program, compiled_rules_file(folders_));
  ScanEngineOptions scan_options;
  scan_options.folders = folders_;
  scan_options.deliver = post_to_ui;
  // A callback rather than a value, so whenever the engine asks, it gets rules made from the
  // settings as they stand at that moment.
  scan_options.rules = [this] { return rules_for(RulesFor::scans); };
  scan_options.on_unread = [](const std::filesystem::path& file, const std::string& why) {
    console_line("ℹ️ 未完整检查: " + utf8_text(file) + " (" + why + ")");
  };
  scan_options.on_finished = [this, logs = program_logs](const ScanSummary& summary) {
    logs->log_scan(summary);
    logs->log_system(LogLevel::debug, "扫描线程结束: " + summary.scan_type + "，扫描" +
                                          std::to_string(summary.stats.files_scanned) +
                                          "个文件，发现" +
                                          std::to_string(summary.stats.threats_found) + "个威胁" +
                                          (summary.stopped ? "（已停止）" : ""));
    // The summary is copied into a task for the UI thread, and duties_ is tested only there, when
    // the task runs, because it may have been created or reset in the meantime.
    post_to_ui([this, summary] {
      if (duties_) duties_->scan_finished(summary);
    });
  };
  scan_engine = std::make_unique<ScanEngine>(*virus_db, std::move(scan_options));
  RealTimeProtectionOptions protection_options = RealTimeProtectionOptions::for_folders(folders_);
  // The walk of every cycle instead of notifications, for comparing the two.
  if (const char* source = std::getenv("QUILLO_PROTECTION_SOURCE");
      source && std::string_view(source) == "walk") {
    // Only the exact value "walk" leads here; with another value or none, the source chosen by
    // for_folders() stays.
    protection_options.source = RealTimeProtectionOptions::Source::walk;
  }
  protection_options.rules = [this] { return rules_for(RulesFor::protection); };
  protection_options.on_switched = [this](bool on) {
    // Off is a warning: the machine goes unguarded. At exit the exit line says it.
    if (shut_down_) return;
    program_logs->log_system(on ? LogLevel::info : LogLevel::warning,
                             on ? PROTECTION_STARTED : PROTECTION_STOPPED);
  };
  protection_options.on_warning = [logs = program_logs](const std::string& line) {
    logs->log_system(LogLevel::warning, line);
  };
  // One task for a round's reminders, not one for each.
  protection_options.on_detections = [this,
                                      logs = program_logs](const std::vector<Detection>& found) {
    logs->log_system(LogLevel::debug,
                     "实时防护线程记录了 " + std::to_string(found.size()) + " 个威胁");
    // The vector is copied into the task, since the reference is good only for the length of this
    // call.
    post_to_ui([this, found] {
      if (!duties_) return;
      for (const Detection& detection : found) duties_->detection(detection.path);
      // What a digest or rule judged goes to quarantine, when the setting says so.
      if (!auto_quarantine_ || !settings->get_bool(settings::AUTO_QUARANTINE)) return;
      // Reminders cover each detection, candidates only signature verdicts. With three detections
      // of which one has such a verdict, duties_ hears of three and one is submitted for
      // quarantine.
      std::vector<AutoQuarantineCandidate> candidates;
      for (const Detection& detection : found) {
        if (is_signature_verdict(detection.reason))
          candidates.push_back({detection.path, detection.reason});
      }
      if (!candidates.empty()) submit_auto_quarantine(std::move(candidates), {});
    });
  };
  realtime_protection =
      std::make_unique<RealTimeProtection>(*virus_db, std::move(protection_options));
  // The exclusions are worked out from the settings when the cleanup asks for them, not fixed at
  // this point.
  cleanup_system = std::make_unique<CleanupSystem>(
      CleanupSystem::default_targets(folders_), Trash::for_folders(folders_), now_,
      KeptFolders::of(folders_), [this] { return scan_rules(*settings).exclusions; });
  SystemMonitorOptions monitor_options;
  monitor_options.metrics = metrics_;
  monitor_options.system_drive = folders_.system_drive;
  system_monitor = std::make_unique<SystemMonitor>(std::move(monitor_options));
  quarantine_system = std::make_unique<QuarantineSystem>(folders_.data_folder);
  AutoQuarantineOptions auto_options = AutoQuarantineOptions::for_folders(folders_);
  auto_options.deliver = post_to_ui;
  auto_options.on_paused = [this](const std::string& text) {
    if (duties_) duties_->notifier().auto_quarantine_paused(text);
  };
  auto_quarantine_ = std::make_unique<AutoQuarantine>(*quarantine_system, std::move(auto_options));
  // A file the user took back out of the vault is theirs: never taken again while unchanged.
  quarantine_system->set_on_restored(
      [aq = auto_quarantine_.get()](const std::filesystem::path& path) {
        // aq is a bare pointer, so auto_quarantine_ must stay alive for as long as
        // quarantine_system can restore a file.
        aq->allow_restored(path);
      });

  stats = AppStats{};

  // Has to precede the windows below, because Qt allows no widget without an application, and has
  // to follow the settings, which supply the theme and the language.
  start_gui();
  scan_page_ = std::make_unique<ScanPage>(page_services(), *scan_engine, *quarantine_system);
  scan_page_->auto_quarantine_on = [this] { return settings->get_bool(settings::AUTO_QUARANTINE); };
  scan_page_->submit_auto_quarantine = [this](std::vector<AutoQuarantineCandidate> candidates,
                                              AutoQuarantine::Done done) {
    submit_auto_quarantine(std::move(candidates), std::move(done));
  };
  quarantine_page_ = std::make_unique<QuarantinePage>(page_services(), *quarantine_system);
  protection_page_ = std::make_unique<ProtectionPage>(page_services(), *realtime_protection);
  cleanup_page_ = std::make_unique<CleanupPage>(
      page_services(), *cleanup_system, *settings,
      CleanupObserver{[logs = program_logs](const CleanupLogRecord& r) {
                        logs->log_cleanup(r);
                        logs->log_system(
                            LogLevel::debug,
                            "清理完成: " + std::string(cleanup_category_name(r.category)) +
                                "，删除" + std::to_string(r.files) + "个文件");
                      },
                      [trash = Trash::for_folders(folders_)] { return trash.contents(); }});
  monitor_page_ = std::make_unique<MonitorPage>(page_services(), *system_monitor);
  logs_page_ = std::make_unique<LogsPage>(page_services());
  help_page_ = std::make_unique<HelpPage>(page_services());
  // Written by the reload's worker, read once its completion is posted back.
  const auto user_reload_state = std::make_shared<std::string>();
  home_page_ = std::make_unique<HomePage>(
      page_services(),
      HomeActions{[this] { quick_scan(); }, [this] { onekey_cleanup(); },
                  [this] { (void)system_diagnosis(); }, [this] { return root.data(); },
                  // The user's reload: at once, with what the folder held just before it.
                  [db = virus_db.get(), before = user_reload_state] {
                    *before = signature_folder_state(db->signature_folder());
                    // The folder's state was noted just before this read, so a file that changes
                    // during the read still differs from the noted state at the next look.
                    return db->reload();
                  },
                  [this, before = user_reload_state] {
                    // Later looks compare against the state this reload started from, so
                    // check_signature_folder() does not load the same files a second time.
                    signature_look_->loaded(std::move(*before));
                    signatures_reloaded();
                  }},
      *quarantine_system, *realtime_protection);
  settings_page_ = std::make_unique<SettingsPage>(
      page_services(), settings_vars, *settings, *startup_manager, *realtime_protection,
      [this] { apply_settings(); }, password_lock_.get());
  // show_page() indexes this list with the numeric value of PageId and checks no bounds, so the
  // order must follow the enum: home has to be 0, scan 1, and so on. A page added to one has to be
  // added at the same place in the other. The page objects last for the run, while build() is
  // called again at each visit.
  page_builders_ = {
      [this](QVBoxLayout* l) { home_page_->build(l); },
      [this](QVBoxLayout* l) { scan_page_->build(l); },
      [this](QVBoxLayout* l) { protection_page_->build(l); },
      [this](QVBoxLayout* l) { cleanup_page_->build(l); },
      [this](QVBoxLayout* l) { monitor_page_->build(l); },
      [this](QVBoxLayout* l) { quarantine_page_->build(l); },
      [this](QVBoxLayout* l) { logs_page_->build(l); },
      [this](QVBoxLayout* l) { settings_page_->build(l); },
      [this](QVBoxLayout* l) { help_page_->build(l); },
  };
  initialize_settings_vars();
  // Made before the console because create_main_console() raises the floating widget last, to put
  // it above the other windows.
  create_floating_window();
  create_main_console();
  check_startup();
  if (settings->get_bool(settings::REALTIME_PROTECTION)) {
    (void)realtime_protection->start_monitoring();  // its result is not shown
  }
  (void)system_monitor->start_monitoring(2);
  if (!notifications_) notifications_ = make_desktop_notifications();
  // Until this assignment duties_ is null, so a posted scan result or detection that runs earlier
  // finds nothing to notify and is passed over. The hooks reach the engines and windows created
  // above, which is why this comes after them.
  duties_ = std::make_unique<BackgroundDuties>(
      *settings, folders_.data_folder, now_, notifications_, make_tray_(),
      DutyHooks{[this] { return scan_engine->worker_running(); }, [this] { quick_scan(); },
                [this] { open_console(); }, [this] { toggle_protection(); },
                [this] { return realtime_protection->is_monitoring(); }, [this] { quit(); },
                [this] { return cleaning_.running(); }, [this] { auto_clean(); },
                [this] { check_signature_folder(); }, full_screen_});
  // The console opened on the home page before protection started: show its real state.
  if (page_shown_ == PageId::home) show_home_page();

  console_line("✅ Quillo安全卫士启动完成");
  // Blocks until end_program() calls exit. Without the loop, start_up() returns here with the
  // monitors already started.
  if (run_event_loop) QApplication::exec();
}

// Makes the rules anew from the settings on each call, for scans or for protection as purpose
// says. The program's own files are no setting, so they are added here.
ScanRules SecurityGuardUIWithSettings::rules_for(RulesFor purpose) const {
  ScanRules rules = scan_rules(*settings, purpose);
  rules.verdict.own_files = own_files_;
  return rules;
}

void SecurityGuardUIWithSettings::start_program_logs() {
  // Ownership is shared: the scan, protection and cleanup callbacks keep copies, so the log lives
  // until the last holder is gone.
  program_logs = std::make_shared<ProgramLogs>(folders_.data_folder);
  // Held back until the settings say whether and what to log.
  program_logs->log_system(LogLevel::info, "程序启动");
  // Weak: a start that fails leaves the observer inert rather than writing on.
  set_console_observer([weak = std::weak_ptr<ProgramLogs>(program_logs)](std::string_view line) {
    if (const std::shared_ptr<ProgramLogs> logs = weak.lock()) logs->note_console_line(line);
  });
}

void SecurityGuardUIWithSettings::start_gui() {
  // An application that already exists is used as it is and not owned; owned_app_ then stays
  // empty.
  if (QApplication::instance() == nullptr) {
    // QApplication ends the process itself when it cannot start its display platform. Checking
    // first turns that case into an exception with a reason.
    if (std::optional<std::string> reason = gui_unavailable_reason()) throw TracedError(*reason);
    owned_app_ = std::make_unique<GuardedApplication>(toolkit_argc, toolkit_argv);
  }
  // Fonts and palette are settled before the first window, because widgets take their colours from
  // the theme while they are being built.
  theme::install_font_fallbacks();
  (void)theme::use_palette(settings->get_text(settings::THEME));
  const std::string language = settings->get_text(settings::LANGUAGE);
  // An empty result means nothing is missing; otherwise it names the translation that was not
  // found. The start goes on either way.
  if (const std::string missing = install_toolkit_translations(language); !missing.empty()) {
    console_line("⚠️ 未找到Qt自带的界面翻译 " + missing +
                 "，标准按钮和文件对话框将显示英文");
  }
  // The texts in the source are Chinese, so a language without a translation falls back to them.
  if (!install_program_translations(language)) {
    console_line("⚠️ 没有界面语言 " + language + " 的翻译，界面将显示中文");
  }
  // Opens the way for tasks sent with post_to_ui; end_program() and shutdown() close it again.
  open_ui_dispatch(this);
  // A signal is not guarded by the password: it comes from the session or the system.
  signal_bridge_ = new SignalBridge([this] { end_program(); }, this);
  root_window_ = std::make_unique<RootWindow>();
  // Closed by the user through the window manager (or WM_CLOSE): guarded as the tray's quit.
  root_window_->may_close = [this] {
    return unlock(QT_TRANSLATE_NOOP("PasswordPrompt", "退出程序"));
  };
  root_window_->on_closed = [this] { end_program(); };
  // Like a signal, the system's request is not guarded.
  if (auto* app = dynamic_cast<GuardedApplication*>(QCoreApplication::instance())) {
    // Captures this, so shutdown() clears it: an application that is not owned here can outlive
    // the object.
    app->on_quit_request = [this] { end_program(); };
  }
  root = root_window_.get();
  root->hide();
  // A further start of the program reaches the running one through this listener and brings up its
  // console. Failing to listen costs only that and does not stop the start.
  if (instance_ && !instance_->listen([this] { show_console(); })) {
    console_line("⚠️ 无法接收再次启动的请求: 本地套接字无法打开");
  }
}

// A console that was closed no longer exists, so a new one is built and opens on the home page.
// One that is hidden or minimized comes back with the page it had.
void SecurityGuardUIWithSettings::show_console() {
  if (!console_win) {
    create_main_console();
    return;
  }
  console_win->showNormal();
  console_win->raise();
  console_win->activateWindow();
  if (floating_win) floating_win->raise();  // without a window manager nothing keeps it on top
}

void SecurityGuardUIWithSettings::create_main_console() {
  auto* console = new MainConsole([this](PageId page) { show_page(page); });
  // Closing destroys the console, and the pointers to it and its parts then read as null, which is
  // what the tests in show_page(), update_time() and show_console() rely on.
  console->setAttribute(Qt::WA_DeleteOnClose, true);
  // Asked at each close and not now, because duties_ does not exist yet when start_up() builds the
  // first console.
  console->hide_on_close = [this] { return duties_ && duties_->hides_to_tray(); };
  console_win = console;
  // These are set before the two calls below: show_page() returns without a content area, and
  // update_time() ends its clock without a label.
  content_area = console->content_area();
  status_label = console->status_label();
  time_label = console->time_label();

  show_home_page();
  update_time();
  console->show();
  root->showMinimized();
  // Without a window manager nothing iconifies the root window or keeps a window on top:
  // the console goes above the root window, the floating widget above both.
  console->raise();
  if (floating_win) floating_win->raise();
}

// Restores a missing autostart entry while the setting is on. With the setting off it returns at
// once and removes nothing; a failure is only reported.
void SecurityGuardUIWithSettings::check_startup() {
  if (!settings->get_bool(settings::START_WITH_WINDOWS)) return;
  if (startup_manager->is_in_startup().first) return;
  const OpResult added = startup_manager->add_to_startup();
  if (!added.success) console_line("⚠️ 设置开机自启动失败: " + added.message);
}

void SecurityGuardUIWithSettings::restyle_windows() {
  // Not at once: the save that asked for it runs in a handler of the console's own button.
  QTimer::singleShot(0, this, [this] {
    // Each window is tested when the timer fires, so one that was closed is not brought back by a
    // change of theme.
    if (console_win) {
      // Saved first, because create_main_console() opens the home page and overwrites page_shown_.
      // If the settings page was open, it is shown again afterwards.
      const PageId page = page_shown_;
      // Deleted rather than closed: a close would ask hide_on_close, which could hide the old
      // window and keep it alive beside the new one.
      delete console_win.data();
      create_main_console();
      show_page(page);
    }
    if (floating_win) {
      delete floating_win.data();
      create_floating_window();
    }
  });
}

// Passes saved settings on to the parts already running. use_palette() tells whether the windows
// need new colours, so a save that leaves the theme alone does not rebuild them.
void SecurityGuardUIWithSettings::apply_settings() {
  if (theme::use_palette(settings->get_text(settings::THEME))) restyle_windows();
  // Configured before the next line is logged, so the new log settings already decide about that
  // entry.
  program_logs->configure(*settings);
  program_logs->log_system(LogLevel::info, "设置已保存");
  if (duties_) duties_->apply_settings();
  // Protection takes changed rules as it runs, without stopping.
  if (realtime_protection->renew_rules()) console_line("🔄 实时防护已采用新的设置");
}

// Runs after the database has been reloaded, from the home page's reload as well as from the
// folder check, so both have the same consequences.
void SecurityGuardUIWithSettings::signatures_reloaded() {
  program_logs->log_system(LogLevel::info, "病毒库已重新加载");
  // A signature that hit too many files may have been mended.
  if (auto_quarantine_) auto_quarantine_->resume_signatures();
  // Protection takes the new signatures as it runs, without stopping; the next scan too.
  if (realtime_protection->renew_signatures()) console_line("🔄 实时防护已采用新的病毒库");
}

void SecurityGuardUIWithSettings::clear_content_area() {
  if (content_area) clear_widgets_of(content_area);
}

void SecurityGuardUIWithSettings::update_time() {
  if (!time_label) return;  // the console was closed: its clock stops
  time_label->setText(to_qt(format_local_time(system_now(), DISPLAY_TIME_FORMAT)));
  // The setting is read on each tick, so switching the load display on or off shows within about a
  // second without rebuilding the console.
  if (QLabel* load = console_win ? console_win->load_label() : nullptr) {
    const bool shown = settings->get_bool(settings::SHOW_PERFORMANCE_WIDGET);
    load->setVisible(shown);
    if (shown)
      load->setText(monitor_shown_text(status_bar_load_text(system_monitor->get_monitor_data())));
  }
  // Each run schedules the next. The label is the timer's context, so destroying it cancels the
  // pending call, and a rebuilt console starts its own chain instead of adding to the old one.
  QTimer::singleShot(1000, time_label, [this] { update_time(); });
}

void SecurityGuardUIWithSettings::show_page(PageId page) {
  // Once the console is closed there is no content area, and it is not built again.
  if (!content_area) return;
  // restyle_windows() and toggle_protection() go by this value to build the right page again.
  page_shown_ = page;
  QVBoxLayout* layout = begin_page(content_area, page);
  page_builders_[static_cast<std::size_t>(page)](layout);
}

// The window is handed over as a function, because the console can be destroyed and rebuilt while
// the page objects stay the same. Navigation and the password question are callbacks too, so a
// page needs no access to this class.
PageServices SecurityGuardUIWithSettings::page_services() {
  return PageServices{*dialogs_,
                      *shell_,
                      stats,
                      folders_,
                      [this]() -> QWidget* { return console_win.data(); },
                      [this](PageId page) { show_page(page); },
                      [this](const char* what) { return unlock(what); }};
}

// Returns true when the action may go on; a caller must stop on false. With protection switched
// off the answer is true without a question. With it on but no password recorded, the user is told
// and the action goes on. Otherwise the answer comes from the password prompt.
bool SecurityGuardUIWithSettings::unlock(const char* what) {
  if (!password_lock_ || !settings->get_bool(settings::PASSWORD_PROTECT)) return true;
  if (!password_lock_->is_set()) {
    tell_unguarded(*dialogs_, console_win.data(), told_unguarded_);
    return true;
  }
  return unlock_with_password(*dialogs_, console_win.data(), *password_lock_, what);
}

// The home page, the floating widget and the background duties all come through here, so their
// scans start by way of the scan page and not directly on the engine.
void SecurityGuardUIWithSettings::quick_scan() { scan_page_->quick_scan(); }
void SecurityGuardUIWithSettings::onekey_cleanup() { cleanup_page_->onekey_cleanup(); }

// Starts from a fresh form, so no value from an earlier state remains where the load sets none.
void SecurityGuardUIWithSettings::initialize_settings_vars() {
  settings_vars = SettingsForm();
  settings_vars.load_settings_to_vars(*settings);
}

// The widget has no parent to destroy it. It goes through close_floating(), restyle_windows() or
// shutdown().
void SecurityGuardUIWithSettings::create_floating_window() {
  floating_win = new FloatingWidget(FloatingActions{
      [this] { quick_scan(); }, [this] { show_settings(); }, [this] { show_monitor_page(); },
      [this] { show_cleanup_page(); }, [this] { refresh_stats(); }, [this] { close_floating(); }});
  floating_win->show();
}

// Building the home page again is what renews its figures. With the console closed there is no
// label, and show_page() returns without doing anything.
void SecurityGuardUIWithSettings::refresh_stats() {
  if (status_label)
    status_label->setText(QCoreApplication::translate("quillo::MainConsole", "状态已刷新"));
  show_home_page();
}

// Deferred, because the call comes from one of the widget's own actions; an immediate delete would
// destroy the object whose code is still running.
void SecurityGuardUIWithSettings::close_floating() {
  if (floating_win) floating_win->deleteLater();
}

QWidget* SecurityGuardUIWithSettings::system_diagnosis() {
  // With the console closed, the hidden or minimized root window becomes the owner, so the dialog
  // has a parent in either case.
  QWidget* owner = console_win ? static_cast<QWidget*>(console_win) : root.data();
  DiagnosisSources sources;
  sources.system_info = [this] { return system_monitor->get_system_info(); };
  sources.security = [this] {
    const Signatures& signatures = virus_db->signatures();
    // The signature count is digests plus patterns: 1000 digests and 20 patterns are given as
    // 1020. The figures are gathered when the dialog asks for them, not when it is created.
    return SecurityState{signatures.md5.size() + signatures.patterns.size(),
                         realtime_protection->is_monitoring(),
                         quarantine_system->get_quarantine_info().total_files};
  };
  sources.metrics = &system_monitor->metrics();
  auto* dialog = new DiagnosisDialog(std::move(sources), owner);
  dialog->show();
  return dialog;
}

// These are names for show_page() and share its rule: with the console closed they do nothing, so
// the floating widget's page actions do not reopen it. open_console() does.
void SecurityGuardUIWithSettings::show_home_page() { show_page(PageId::home); }
void SecurityGuardUIWithSettings::show_scan_page() { show_page(PageId::scan); }
void SecurityGuardUIWithSettings::show_protection_page() { show_page(PageId::protection); }
void SecurityGuardUIWithSettings::show_cleanup_page() { show_page(PageId::cleanup); }
void SecurityGuardUIWithSettings::show_monitor_page() { show_page(PageId::monitor); }
void SecurityGuardUIWithSettings::show_quarantine_page() { show_page(PageId::quarantine); }
void SecurityGuardUIWithSettings::show_logs_page() { show_page(PageId::logs); }
void SecurityGuardUIWithSettings::show_settings() { show_page(PageId::settings); }
void SecurityGuardUIWithSettings::show_help_page() { show_page(PageId::help); }

// Unlike show_console(), which keeps the page of a hidden console, this ends on the home page.
void SecurityGuardUIWithSettings::open_console() {
  show_console();
  show_home_page();
}

// Only switching off asks for the password; switching on is free. A refused password leaves
// protection as it was.
void SecurityGuardUIWithSettings::toggle_protection() {
  if (realtime_protection->is_monitoring() &&
      !unlock(QT_TRANSLATE_NOOP("PasswordPrompt", "关闭实时防护")))
    return;
  const OpResult result = realtime_protection->is_monitoring()
                              ? realtime_protection->stop_monitoring()
                              : realtime_protection->start_monitoring();
  console_line((result.success ? "✅ " : "❌ ") + result.message);
  // These two pages are built again so that they show the new state; another open page is left
  // alone, with whatever the user has entered there.
  if (page_shown_ == PageId::home || page_shown_ == PageId::protection) show_page(page_shown_);
}

// The guarded way out, for requests by the user. end_program() itself asks nothing, which lets
// signals and the system use it directly.
void SecurityGuardUIWithSettings::quit() {
  if (!unlock(QT_TRANSLATE_NOOP("PasswordPrompt", "退出程序"))) return;
  end_program();
}

// Only asks the event loop to end and then returns. Stopping the workers and destroying the
// windows is left to shutdown().
void SecurityGuardUIWithSettings::end_program() {
  ending_ = true;
  // Tests that keep the object after the end would be ended by the watchdog.
  if (runs_event_loop_) exit_watchdog_.arm();
  // A flood of queued completions (a walk's alerts) would hold the loop for its whole batch.
  close_ui_dispatch();
  // Unlike quit(), no window is asked to close: the windows go with the shutdown.
  QCoreApplication::exit(0);
}

void SecurityGuardUIWithSettings::check_signature_folder() {
  // The running reload is tested first, so look() is not called during it and a change made
  // meanwhile is left for a later check.
  if (reloading_.running() || !signature_look_->look()) return;
  (void)reloading_.start([this, db = virus_db.get()](Worker::Run&) {
    // Reading happens on the worker, so a large folder does not hold up the windows. What follows
    // from the result is done in a posted task on the UI thread.
    Result<SignatureCounts> reloaded = db->reload();
    post_to_ui([this, reloaded = std::move(reloaded)] {
      // Returning here skips signatures_reloaded(), so after a failed load neither protection nor
      // automatic quarantine is told of new signatures.
      if (!reloaded) {
        console_line("❌ 特征文件已变化，但重新加载失败: " + reloaded.error() +
                     "（继续使用原有病毒库）");
        return;
      }
      console_line("🔄 特征文件已变化，病毒库已重新加载: " + reloaded_text(reloaded.value()));
      signatures_reloaded();
    });
  });
}

void SecurityGuardUIWithSettings::auto_clean() {
  std::vector<std::string> categories;
  if (settings->get_flag(settings::AUTO_CLEAN_TEMP)) categories.push_back(CLEANUP_TEMP);
  if (settings->get_flag(settings::AUTO_CLEAN_CACHE)) categories.push_back(CLEANUP_CACHE);
  if (settings->get_flag(settings::AUTO_CLEAN_LOGS)) categories.push_back(CLEANUP_LOGS);
  const bool trash = settings->get_flag(settings::CLEAN_RECYCLE_BIN);
  // With nothing selected, or with the previous run still going, the call is dropped without a
  // notice; it is not queued.
  if ((categories.empty() && !trash) || cleaning_.running()) return;
  // Days, exclusions and categories are read here and copied into the worker, so a save during the
  // run does not alter what this run deletes.
  const int days = settings->get_int(settings::CLEAN_DAYS);
  CleanupSystem cleanup = cleanup_system->with_exclusions(scan_rules(*settings).exclusions);
  (void)cleaning_.start([this, cleanup = std::move(cleanup), categories, trash, days,
                         bin = Trash::for_folders(folders_), logs = program_logs](Worker::Run&) {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::vector<std::string> parts;
    for (const std::string& category : categories) {
      const Result<CleanupResult> run = cleanup.cleanup_category(category, days);
      const std::string name(cleanup_category_name(category));
      // A failed category is logged and named in the final line, and the run goes on with the next
      // one.
      if (!run) {
        logs->log_cleanup(failed_run_record(category, "清理失败: " + run.error()));
        parts.push_back(name + "清理失败: " + run.error());
        continue;
      }
      const CleanupResult& r = run.value();
      logs->log_cleanup(run_record(category, r));
      parts.push_back(cleanup_summary_line(name, r.deleted, r.space_freed));
      // Only successful categories count. If the first removes 3 files of 2048 bytes in total, the
      // second fails and the third removes 2 files of 1024 bytes, the totals are 5 files and 3072
      // bytes.
      files += r.deleted;
      bytes += r.space_freed;
    }
    if (trash) {
      // The trash is read before and again after the emptying, and the record's counts are worked
      // out from these two readings together with the result.
      const TrashContents before = bin.contents();
      const OpResult emptied = cleanup.cleanup_recycle_bin();
      const CleanupLogRecord record = trash_emptying_record(before, bin.contents(), emptied);
      logs->log_cleanup(record);
      parts.push_back(emptied.success ? cleanup_summary_line(cleanup_category_name(record.category),
                                                             record.files, record.bytes)
                                      : emptied.message);
      // Added whether or not the emptying succeeded, so the totals follow the record and not the
      // success flag.
      files += record.files;
      bytes += record.bytes;
    }
    std::string line = "🧹 自动清理完成: ";
    // The separator goes in front of each part but the first: parts A and B become "A；B", and a
    // single part stands alone.
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i > 0 ? "；" : "") + parts[i];
    console_line(line);
    std::string summary = "删除" + std::to_string(files) + "个文件，释放" + kb_text(bytes);
    // The notice has room for the counts only: the names are in the log.
    if (files > 0 && logs->enabled()) summary += CLEANUP_LIST_NOTE;
    // The statistics are shared with the pages, so the total is raised in a task on the UI thread
    // and not by this worker.
    post_to_ui([this, bytes, summary] {
      stats.total_cleaned += bytes;
      if (duties_) duties_->cleaned(summary);
    });
  });
}

// Used for both scan results and protection's detections, so the notice is the same for either.
// The caller's done is optional and gets the outcomes of the whole batch, not just the files that
// were moved.
void SecurityGuardUIWithSettings::submit_auto_quarantine(
    std::vector<AutoQuarantineCandidate> candidates, AutoQuarantine::Done done) {
  auto_quarantine_->submit(std::move(candidates), [this, done = std::move(done)](
                                                      std::vector<AutoQuarantineOutcome> outcomes) {
    std::size_t moved = 0;
    std::filesystem::path first;
    for (const AutoQuarantineOutcome& outcome : outcomes) {
      if (outcome.kind == AutoQuarantineOutcome::Kind::vanished && program_logs) {
        program_logs->log_system(LogLevel::debug,
                                 "自动隔离前文件已不在原处: " + utf8_text(outcome.path));
      }
      if (outcome.kind != AutoQuarantineOutcome::Kind::moved) continue;
      // The old count is tested before it goes up, so only the first moved file is kept as the
      // example for the notice. Outcomes vanished, moved A, moved B give a count of 2 and the path
      // A.
      if (moved++ == 0) first = outcome.path;
    }
    if (moved > 0 && duties_) duties_->quarantined(moved, first);
    // Comes last because it gives the outcomes away; the loop and the notice have to be finished
    // with them.
    if (done) done(std::move(outcomes));
  });
}

void SecurityGuardUIWithSettings::shutdown() {
  if (shut_down_) return;
  // Set before protection is stopped, since its on_switched callback reads this flag and then
  // leaves out the warning that protection is off.
  shut_down_ = true;
  // end_program() may have closed this already. It is repeated for an object destroyed without
  // that call, so results of the workers stopped below do not reach parts being taken down.
  close_ui_dispatch();
  // Said before the joins: should a worker stick, the watchdog ends the process during them.
  if (program_logs) program_logs->log_system(LogLevel::info, "程序退出");
  duties_.reset();  // its timers and the tray icon go first
  // The cleaning and reloading tasks use this object and the database, so both are ended while
  // those still exist.
  cleaning_.shutdown();
  reloading_.shutdown();
  if (scan_engine) scan_engine->shutdown();
  if (realtime_protection) realtime_protection->shutdown();
  if (auto_quarantine_) auto_quarantine_->shutdown();  // after the move under way
  if (system_monitor) system_monitor->shutdown();
  // Removed only after the workers have stopped, so lines they print while ending still reach the
  // log.
  if (program_logs) set_console_observer({});
  // The windows are deleted while the application still exists, as Qt requires of widgets.
  // Deleting also bypasses hide_on_close, which could otherwise keep the console.
  delete console_win.data();
  delete floating_win.data();
  home_page_.reset();  // its update workers end at once
  root_window_.reset();
  if (auto* app = dynamic_cast<GuardedApplication*>(QCoreApplication::instance())) {
    app->on_quit_request = nullptr;
  }
  delete signal_bridge_;  // before the toolkit goes, which the object itself outlives
  signal_bridge_ = nullptr;
}

}  // namespace quillo
