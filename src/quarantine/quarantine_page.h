#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <vector>

#include "ui/page_services.h"

class QTableWidget;
class QVBoxLayout;

namespace quillo {

struct QuarantineInfo;
class QuarantineSystem;

// The quarantine page: statistics, one row per vault record, restore, delete, reload and
// clear. It lives as long as the application object; its widgets only while it is shown.
class QuarantinePage {
  Q_DECLARE_TR_FUNCTIONS(QuarantinePage)

 public:
  QuarantinePage(PageServices services, QuarantineSystem& vault);

  void build(QVBoxLayout* page);
  void load_quarantine_files();
  void restore_selected_file();
  void delete_selected_file();
  void clear_quarantine();

  static QString statistics_text(const QuarantineInfo& info);

  QPointer<QTableWidget> quarantine_tree;

 private:
  // The vault indexes of the selected rows, in table order: each row keeps its record's
  // index beside its cells, never read back from the text it shows.
  std::vector<long long> selected_indexes() const;

  PageServices services_;
  QuarantineSystem& vault_;
};

}  // namespace quillo
