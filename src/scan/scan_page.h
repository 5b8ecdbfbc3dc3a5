#pragma once

#include <QCoreApplication>
#include <QPointer>

#include <filesystem>
#include <vector>

#include "platform/result.h"
#include "quarantine/auto_quarantine.h"
#include "scan/scan_types.h"
#include "ui/page_services.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QTableView;
class QVBoxLayout;

namespace quillo {

class CustomScanDialog;
class ScanResultsModel;
class QuarantineSystem;
class ScanEngine;

// The scan page and its handlers. It lives as long as the application object; its widgets
// live only while the page is shown, so "the page is shown" is a check on scan_tree.
class ScanPage {
  Q_DECLARE_TR_FUNCTIONS(ScanPage)

 public:
  ScanPage(PageServices services, ScanEngine& scan_engine, QuarantineSystem& vault);

  // Asked when a scan ends: whether what a signature judged goes to quarantine at once.
  std::function<bool()> auto_quarantine_on;
  // Takes those files to automatic quarantine; the outcomes come back on the UI thread.
  std::function<void(std::vector<AutoQuarantineCandidate>, AutoQuarantine::Done)>
      submit_auto_quarantine;

  void build(QVBoxLayout* page);
  // The outcomes of a scan's automatic quarantine: the moved rows become quarantined.
  void auto_quarantined(const std::vector<AutoQuarantineOutcome>& outcomes);

  void quick_scan();
  void full_scan();
  void custom_scan_dialog();
  void start_custom_scan(const std::vector<std::filesystem::path>& paths);
  void display_scan_results();
  void stop_scan();
  void quarantine_selected();
  void open_selected_file();
  // What the first selected row's verdict rests on, in a message box; also a double-click.
  void show_selected_details();
  void show_details(int row);
  void clear_scan_results();
  void browse_scan_path();

  bool is_shown() const { return !scan_tree.isNull(); }

  // The widgets of the newest build.
  QPointer<QProgressBar> scan_progress;
  QPointer<QLabel> scan_status_label;
  QPointer<QTableView> scan_tree;
  QPointer<QLineEdit> custom_scan_path;
  QPointer<CustomScanDialog> last_dialog;

  // The results of the newest scan, kept while the page is left and shown again.
  std::vector<ScanResultEntry> current_scan_results;

 private:
  ScanCallback scan_callback();
  void on_scan_completed(std::vector<ScanResultEntry> results, ScanStats stats);
  QString details_text(const ScanResultEntry& entry) const;
  void show_started(const QString& status_text);
  void show_refusal_if_any(const OpResult& result);
  ScanResultsModel* model() const;
  std::vector<int> selected_rows() const;

  PageServices services_;
  ScanEngine& scan_engine_;
  QuarantineSystem& vault_;
};

}  // namespace quillo
