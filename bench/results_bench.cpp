// How long the scan page takes, on the UI thread, to show a completion carrying many
// results, and how quickly it answers afterwards. Run offscreen by ./bench.sh results.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/guarded_application.h"
#include "app/main_console.h"
#include "app/security_guard_ui.h"
#include "monitor/system_monitor.h"
#include "protection/realtime_protection.h"
#include "scan/scan_page.h"

using namespace quillo;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::filesystem::path home = argc > 2 ? argv[2] : "results_bench_home";
  std::filesystem::create_directories(home);
  GuardedApplication qt(argc, argv);
  AppEnvironment env;
  env.folders = KnownFolders::under_home(std::filesystem::absolute(home));
  env.run_event_loop = false;
  SecurityGuardUIWithSettings app(env);
  // Only the page is measured: no walks or samples beside it.
  app.realtime_protection->shutdown();
  app.system_monitor->shutdown();
  app.show_scan_page();
  QApplication::processEvents();

  std::vector<ScanResultEntry> results;
  results.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    results.push_back({"/home/user/Downloads/folder" + std::to_string(i % 500) + "/file" +
                           std::to_string(i) + ".exe",
                       "匹配病毒模式: trojan", "2024-05-01 09:03:07", SCAN_STATUS_PENDING});
  }

  // The completion's work: store the results, fill the table, paint the page.
  QElapsedTimer fill;
  fill.start();
  app.scan_page().current_scan_results = std::move(results);
  app.scan_page().display_scan_results();
  app.console_win->repaint();
  QApplication::processEvents();
  const double fill_ms = static_cast<double>(fill.nsecsElapsed()) / 1e6;

  // Answering afterwards: jump to the last row, select it, and paint.
  QElapsedTimer answer;
  answer.start();
  QTableView* table = app.scan_page().scan_tree;
  table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
  table->selectRow(count - 1);
  app.console_win->repaint();
  QApplication::processEvents();
  const double answer_ms = static_cast<double>(answer.nsecsElapsed()) / 1e6;

  std::printf("rows=%d fill_ms=%.1f scroll_select_paint_ms=%.1f\n", table->model()->rowCount(),
              fill_ms, answer_ms);
  app.shutdown();
  return 0;
}
