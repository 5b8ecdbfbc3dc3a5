#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <string>

#include "ui/page_services.h"

class QPlainTextEdit;
class QTimer;
class QVBoxLayout;

namespace quillo {

class SystemMonitor;

// The monitor page: snapshot blocks, the live display redrawn every 3000 ms while the page
// is shown, and the report. Its widgets and its one timer live only while it is shown.
// An engine text of the monitor (its blocks, its live display, the status bar's load) in
// the interface's language.
QString monitor_shown_text(const std::string& text);

class MonitorPage {
  Q_DECLARE_TR_FUNCTIONS(MonitorPage)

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
