#pragma once

#include <QPointer>

#include "ui/page_services.h"

class QPlainTextEdit;
class QTimer;
class QVBoxLayout;

namespace quillo {

class SystemMonitor;

// The monitor page: snapshot blocks, the live display redrawn every 3000 ms while the page
// is shown, and the report. Its widgets and its one timer live only while it is shown.
class MonitorPage {
 public:
  static constexpr int REFRESH_MS = 3000;

  MonitorPage(PageServices services, SystemMonitor& monitor);

  void build(QVBoxLayout* page);
  void update_monitor_display();
  void generate_monitor_report();

  QPointer<QPlainTextEdit> monitor_text;
  // Owned by the display, so it goes when the page is left.
  QPointer<QTimer> refresh_timer;

 private:
  PageServices services_;
  SystemMonitor& monitor_;
};

}  // namespace quillo
