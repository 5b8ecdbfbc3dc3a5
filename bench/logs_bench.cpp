// quillo_logs_bench HOME
//
// Shows the logs page offscreen with HOME as the home folder and loads its protection.log
// (made by ./bench.sh logs). Prints one line:
//   lines_total=.. load_ms=.. idle_rss_kb=.. peak_rss_kb=.. growth_kb=..
// The peak is the process's highest resident memory during the load, counted from a reset
// made just before it.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/guarded_application.h"
#include "app/security_guard_ui.h"
#include "logs_help/logs_page.h"
#include "monitor/system_monitor.h"
#include "protection/realtime_protection.h"

using namespace quillo;

namespace {

long status_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillo_logs_bench HOME\n");
    return 2;
  }
  GuardedApplication qt(argc, argv);
  AppEnvironment env;
  env.folders = KnownFolders::under_home(std::filesystem::absolute(argv[1]));
  env.run_event_loop = false;
  SecurityGuardUIWithSettings app(env);
  // Only the page is measured: no walks or samples beside it.
  app.realtime_protection->shutdown();
  app.system_monitor->shutdown();
  app.show_logs_page();
  QApplication::processEvents();

  const long idle = status_kb("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from here
  QElapsedTimer timer;
  timer.start();
  app.logs_page().select_log_type("protection");
  QApplication::processEvents();
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  const long peak = status_kb("VmHWM:");
  const QString text = app.logs_page().log_text->toPlainText();
  const QString total = text.mid(text.lastIndexOf("总计: ") + 4).section(' ', 0, 0);
  std::printf("lines_total=%s load_ms=%.1f idle_rss_kb=%ld peak_rss_kb=%ld growth_kb=%ld\n",
              total.toUtf8().constData(), ms, idle, peak, peak - idle);
  return 0;
}
