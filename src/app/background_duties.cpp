/*
 * Runs the background work from two timers on the UI thread. Each schedule poll first decides
 * whether notifications are held and, unless they are, goes on to the signature check, the daily
 * cleanup and the scheduled quick scan, in that order. Events from the application go to the
 * notifier, which is given the holding sink in place of the real one; the second timer flushes
 * what the notifier keeps for later. Settings are copied into members, so a change counts only
 * after apply_settings() runs again.
 */
#include "app/background_duties.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/notification_sink.h"
#include "platform/qt/system_tray.h"
#include "scan/scan_types.h"
#include "settings/security_settings.h"

namespace quillo {

// Members are initialised in the header's order: held_ copies the already filled sink_, and
// schedule_ copies now before clean_schedule_ moves it away.
BackgroundDuties::BackgroundDuties(SecuritySettings& settings,
                                   const std::filesystem::path& data_folder, NowFn now,
                                   std::shared_ptr<NotificationSink> sink,
                                   std::unique_ptr<SystemTray> tray, DutyHooks hooks)
    : settings_(settings),
      sink_(std::move(sink)),
      held_(sink_),
      tray_(std::move(tray)),
      hooks_(std::move(hooks)),
      schedule_(data_folder, now),
      clean_schedule_(data_folder, std::move(now), AUTO_CLEAN_DUTY),
      notifier_(held_) {
  apply_settings();
  schedule_timer_.setInterval(SCHEDULE_POLL_MS);
  // The lambda captures this without a context object; the timer is a member, so it cannot fire
  // once the duties are gone.
  QObject::connect(&schedule_timer_, &QTimer::timeout, [this] { run_schedule(); });
  schedule_timer_.start();
  flush_timer_.setSingleShot(true);
  QObject::connect(&flush_timer_, &QTimer::timeout, [this] {
    notifier_.flush();
    // A single-shot timer is already inactive when it fires, so it can be armed again for whatever
    // is still due.
    arm_flush();
  });
  if (tray_) {
    tray_->install(TrayActions{hooks_.open_console, hooks_.quick_scan, hooks_.toggle_protection,
                               hooks_.protection_on, hooks_.quit});
  }
}

// Defined here because the header only declares SystemTray, and unique_ptr needs the complete type
// to delete it.
BackgroundDuties::~BackgroundDuties() = default;

void BackgroundDuties::apply_settings() {
  schedule_.configure(settings_.get_text(settings::SCAN_SCHEDULE),
                      settings_.get_text(settings::SCAN_TIME));
  const bool any_clean = settings_.get_flag(settings::AUTO_CLEAN_TEMP) ||
                         settings_.get_flag(settings::AUTO_CLEAN_CACHE) ||
                         settings_.get_flag(settings::AUTO_CLEAN_LOGS) ||
                         settings_.get_flag(settings::CLEAN_RECYCLE_BIN);
  clean_schedule_.configure(any_clean ? "daily" : "never", AUTO_CLEAN_TIME);
  notifier_.set_enabled(settings_.get_flag(settings::SHOW_NOTIFICATIONS));
  minimize_to_tray_ = settings_.get_flag(settings::MINIMIZE_TO_TRAY);
  game_mode_ = settings_.get_flag(settings::GAME_MODE);
  watch_signatures_ =
      settings_.get_flag(settings::CHECK_UPDATES) || settings_.get_flag(settings::AUTO_UPDATE);
}

void HeldNotifications::notify(const std::string& summary, const std::string& body) {
  if (!held_) {
    sink_->notify(summary, body);
    return;
  }
  // Only the summary is kept; the body is dropped.
  waiting_.push_back(summary);
}

// Called on every poll, so letting go with nothing waiting sends nothing. Waiting summaries A and
// B become one notification with the body "A；B" and a count of 2.
void HeldNotifications::hold(bool held) {
  held_ = held;
  if (held_ || waiting_.empty()) return;
  std::string body;
  for (std::size_t i = 0; i < waiting_.size(); ++i) body += (i > 0 ? "；" : "") + waiting_[i];
  const std::size_t count = waiting_.size();
  waiting_.clear();
  sink_->notify("游戏模式期间的 " + std::to_string(count) + " 条通知", body);
}

void BackgroundDuties::run_schedule() {
  // Game mode: while a full-screen window has the focus, notices wait and so does the
  // scheduled work; both go on once it is left.
  held_.hold(game_mode_ && hooks_.full_screen && hooks_.full_screen());
  if (held_.held()) return;
  if (watch_signatures_ && hooks_.check_signatures) hooks_.check_signatures();
  const bool cleaning = hooks_.cleanup_running && hooks_.cleanup_running();
  if (clean_schedule_.poll(cleaning) == ScanSchedule::Decision::run && hooks_.auto_clean) {
    hooks_.auto_clean();
  }
  if (schedule_.poll(hooks_.scan_running()) != ScanSchedule::Decision::run) return;
  console_line("✅ 定时扫描开始: 快速扫描");
  hooks_.quick_scan();
}

void BackgroundDuties::detection(const std::filesystem::path& path) {
  notifier_.detection(path);
  arm_flush();
}

void BackgroundDuties::scan_finished(const ScanSummary& summary) {
  notifier_.scan_finished(summary.scan_type, summary.stats.threats_found);
}

void BackgroundDuties::quarantined(std::size_t count, const std::filesystem::path& first) {
  notifier_.quarantined(count, first);
}

void BackgroundDuties::cleaned(const std::string& summary) { notifier_.cleaned(summary); }

void BackgroundDuties::arm_flush() {
  const auto due = notifier_.flush_due();
  // A running timer is left alone: later detections do not push the flush back.
  if (!due || flush_timer_.isActive()) return;
  // Rounded up so that the timer does not fire before the due time: 1500.2 ms becomes 1501. A time
  // already past gives 0.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
  flush_timer_.start(static_cast<int>(std::max<std::int64_t>(0, wait.count())));
}

}  // namespace quillo
