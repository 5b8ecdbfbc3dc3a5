#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

namespace quillo {

class NotificationSink;

// Real-time detections arrive in bursts; the desktop gets one notification at most this often.
inline constexpr std::chrono::seconds THREAT_NOTIFY_WINDOW{30};
// The files already reported are remembered up to this many; past it a file may be
// counted again, but never more notifications are sent.
inline constexpr std::size_t THREAT_NOTIFY_REMEMBERED = 100000;

// Turns detections and scan ends into desktop notifications: the first new threat at once,
// then the ones that follow gathered into one notification per window; a file reported
// before in this run is not counted again. UI thread.
class ThreatNotifier {
 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  explicit ThreatNotifier(NotificationSink& sink, SteadyNow now = std::chrono::steady_clock::now);

  void set_enabled(bool enabled);
  bool enabled() const { return enabled_; }

  // A real-time detection.
  void detection(const std::filesystem::path& path);
  // Sends what the window held back once it has passed.
  void flush();
  // When `flush` has something to send, so the caller can wake then.
  std::optional<std::chrono::steady_clock::time_point> flush_due() const;

  // A scan that ended with threats.
  void scan_finished(const std::string& scan_type, std::int64_t threats_found);
  // The daily cleanup's outcome.
  void cleaned(const std::string& summary);
  // Threats moved to quarantine without asking: one notice for the lot.
  void quarantined(std::size_t count, const std::filesystem::path& first);
  // Automatic quarantine stopped taking a signature's files (or all files): the reason.
  void auto_quarantine_paused(const std::string& text);

  std::size_t pending() const { return pending_count_; }

 private:
  void send_threats(std::size_t count, const std::filesystem::path& first);

  NotificationSink& sink_;
  SteadyNow now_;
  bool enabled_ = true;
  std::unordered_set<std::string> reported_;
  std::optional<std::chrono::steady_clock::time_point> window_end_;
  std::size_t pending_count_ = 0;
  std::filesystem::path pending_first_;
};

// The notification texts.
std::string new_threats_summary(std::size_t count);
std::string scan_threats_summary(const std::string& scan_type, std::int64_t threats_found);

}  // namespace quillo
