#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "ui/page_services.h"

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace quillo {

class RealTimeProtection;

// The real-time protection page: the state, a statistics block, start or stop, and the
// newest detections. It lives as long as the application object; its widgets only while
// it is shown, and they show the moment the page was built.
class ProtectionPage {
  Q_DECLARE_TR_FUNCTIONS(ProtectionPage)

 public:
  ProtectionPage(PageServices services, RealTimeProtection& protection);

  void build(QVBoxLayout* page);
  void start_protection();
  void stop_protection();
  void refresh_protection_log();
  void clear_protection_log();

  static QString statistics_text(std::uint64_t count, const std::optional<std::string>& last_time,
                                 int protection_days);

  QPointer<QPlainTextEdit> protection_log_text;

 private:
  PageServices services_;
  RealTimeProtection& protection_;
};

}  // namespace quillo
