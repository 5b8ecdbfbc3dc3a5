#pragma once

#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_sink.h"

#include "platform/time_format.h"
#include "protection/threat_notifier.h"
#include "scan/scan_schedule.h"

namespace quillo {

class NotificationSink;
class SecuritySettings;
class SystemTray;
struct ScanSummary;

// How often the schedule is asked whether a scan is due: a scheduled scan starts within this
// much of its minute.
inline constexpr int SCHEDULE_POLL_MS = 10000;

// What the duties ask of the application.
struct DutyHooks {
  std::function<bool()> scan_running;
  std::function<void()> quick_scan;  // as the home page's quick scan
  std::function<void()> open_console;
  std::function<void()> toggle_protection;
  std::function<bool()> protection_on;
  std::function<void()> quit;  // as closing the root window
  std::function<bool()> cleanup_running;
  std::function<void()> auto_clean;        // the daily cleanup of the categories that are on
  std::function<void()> check_signatures;  // reloads the signature folder when it changed
  std::function<bool()> full_screen;       // whether a full-screen window has the focus
};

// Holds notifications back while asked (game mode), then gives them as one.
class HeldNotifications : public NotificationSink {
 public:
  explicit HeldNotifications(std::shared_ptr<NotificationSink> sink) : sink_(std::move(sink)) {}
  void notify(const std::string& summary, const std::string& body) override;
  // Held, notifications wait; let go, what waited is sent as one summary.
  void hold(bool held);
  bool held() const { return held_; }

 private:
  std::shared_ptr<NotificationSink> sink_;
  bool held_ = false;
  std::vector<std::string> waiting_;
};

// The daily cleanup's state file and the local time it runs at; a day missed while the
// program was not running is made up once, two minutes after the next start.
inline constexpr ScheduleDuty AUTO_CLEAN_DUTY{"auto_clean_schedule.json", "自动清理",
                                              "清理正在进行中"};
inline constexpr const char* AUTO_CLEAN_TIME = "12:00";

// What runs beside the pages: scheduled scans, the daily cleanup, desktop notifications and
// the tray icon. It
// reads its settings at start-up and after every save. UI thread.
class BackgroundDuties {
 public:
  BackgroundDuties(SecuritySettings& settings, const std::filesystem::path& data_folder, NowFn now,
                   std::shared_ptr<NotificationSink> sink, std::unique_ptr<SystemTray> tray,
                   DutyHooks hooks);
  ~BackgroundDuties();

  void apply_settings();
  // Whether game mode holds notifications and scheduled work now.
  bool in_game_mode() const { return held_.held(); }
  // The schedule timer's work; tests call it after moving the clock.
  void run_schedule();
  void detection(const std::filesystem::path& path);
  void scan_finished(const ScanSummary& summary);
  void quarantined(std::size_t count, const std::filesystem::path& first);
  // The daily cleanup's notice, with what it freed.
  void cleaned(const std::string& summary);
  // A closed console goes to the tray instead of away.
  bool hides_to_tray() const { return tray_ && minimize_to_tray_; }
  bool has_tray() const { return tray_ != nullptr; }

  ScanSchedule& schedule() { return schedule_; }
  ScanSchedule& clean_schedule() { return clean_schedule_; }
  ThreatNotifier& notifier() { return notifier_; }

 private:
  void arm_flush();

  SecuritySettings& settings_;
  std::shared_ptr<NotificationSink> sink_;
  HeldNotifications held_;
  std::unique_ptr<SystemTray> tray_;
  DutyHooks hooks_;
  ScanSchedule schedule_;
  ScanSchedule clean_schedule_;
  ThreatNotifier notifier_;
  bool minimize_to_tray_ = true;
  bool watch_signatures_ = true;
  bool game_mode_ = false;
  QTimer schedule_timer_;
  QTimer flush_timer_;
};

}  // namespace quillo
