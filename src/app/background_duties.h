#pragma once

#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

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
};

// What runs beside the pages: scheduled scans, desktop notifications and the tray icon. It
// reads its settings at start-up and after every save. UI thread.
class BackgroundDuties {
 public:
  BackgroundDuties(SecuritySettings& settings, const std::filesystem::path& data_folder, NowFn now,
                   std::shared_ptr<NotificationSink> sink, std::unique_ptr<SystemTray> tray,
                   DutyHooks hooks);
  ~BackgroundDuties();

  void apply_settings();
  // The schedule timer's work; tests call it after moving the clock.
  void run_schedule();
  void detection(const std::filesystem::path& path);
  void scan_finished(const ScanSummary& summary);
  void quarantined(std::size_t count, const std::filesystem::path& first);
  // A closed console goes to the tray instead of away.
  bool hides_to_tray() const { return tray_ && minimize_to_tray_; }
  bool has_tray() const { return tray_ != nullptr; }

  ScanSchedule& schedule() { return schedule_; }
  ThreatNotifier& notifier() { return notifier_; }

 private:
  void arm_flush();

  SecuritySettings& settings_;
  std::shared_ptr<NotificationSink> sink_;
  std::unique_ptr<SystemTray> tray_;
  DutyHooks hooks_;
  ScanSchedule schedule_;
  ThreatNotifier notifier_;
  bool minimize_to_tray_ = true;
  QTimer schedule_timer_;
  QTimer flush_timer_;
};

}  // namespace quillo
