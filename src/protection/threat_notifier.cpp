/*
 * Gathers bursts of detections into few desktop notices. detection() sends at once when no window
 * is open and nothing waits, and otherwise counts; flush() sends that count after the window, and
 * the caller must call it, at the time flush_due() gives. The other notices go straight to the
 * sink, outside the window.
 */
#include "protection/threat_notifier.h"

#include "platform/native.h"
#include "platform/notification_sink.h"

namespace quillo {

std::string new_threats_summary(std::size_t count) {
  return "发现 " + std::to_string(count) + " 个新威胁";
}

std::string scan_threats_summary(const std::string& scan_type, std::int64_t threats_found) {
  return scan_type + "完成，发现 " + std::to_string(threats_found) + " 个威胁";
}

ThreatNotifier::ThreatNotifier(NotificationSink& sink, SteadyNow now)
    : sink_(sink), now_(std::move(now)) {}

void ThreatNotifier::set_enabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled_) pending_count_ = 0;  // held back while on, never sent once turned off
}

void ThreatNotifier::detection(const std::filesystem::path& path) {
  // Not remembered while off, so the same file can still be reported once notices are on again.
  if (!enabled_) return;
  if (reported_.contains(utf8_text(path))) return;
  if (reported_.size() < THREAT_NOTIFY_REMEMBERED) reported_.insert(utf8_text(path));
  const auto now = now_();
  // Detections at 0, 5 and 12 seconds: the first is sent, the others wait, and a flush from second
  // 30 on reports 2 with the path from second 5.
  if (pending_count_ == 0 && (!window_end_ || now >= *window_end_)) {
    send_threats(1, path);
    return;
  }
  if (pending_count_++ == 0) pending_first_ = path;
}

void ThreatNotifier::flush() {
  if (!enabled_ || pending_count_ == 0) return;
  if (window_end_ && now_() < *window_end_) return;
  const std::size_t count = pending_count_;
  pending_count_ = 0;
  send_threats(count, pending_first_);
}

std::optional<std::chrono::steady_clock::time_point> ThreatNotifier::flush_due() const {
  if (!enabled_ || pending_count_ == 0) return std::nullopt;
  // Set whenever something is pending, since the first detection is sent and opens a window.
  return window_end_;
}

void ThreatNotifier::scan_finished(const std::string& scan_type, std::int64_t threats_found) {
  if (!enabled_ || threats_found <= 0) return;
  sink_.notify(scan_threats_summary(scan_type, threats_found), "请在扫描页面查看并处理");
}

void ThreatNotifier::cleaned(const std::string& summary) {
  if (enabled_) sink_.notify("自动清理完成", summary);
}

void ThreatNotifier::quarantined(std::size_t count, const std::filesystem::path& first) {
  if (!enabled_ || count == 0) return;
  sink_.notify("已自动隔离 " + std::to_string(count) + " 个威胁", utf8_text(first));
}

void ThreatNotifier::auto_quarantine_paused(const std::string& text) {
  if (enabled_) sink_.notify(text, "");
}

void ThreatNotifier::send_threats(std::size_t count, const std::filesystem::path& first) {
  // Each notice sent opens a new window, those from flush included.
  window_end_ = now_() + THREAT_NOTIFY_WINDOW;
  sink_.notify(new_threats_summary(count), utf8_text(first));
}

}  // namespace quillo
