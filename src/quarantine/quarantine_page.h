#pragma once

#include <QPointer>
#include <QString>

#include <vector>

class QTableWidget;
class QVBoxLayout;

namespace quillo {

struct QuarantineInfo;
class SecurityGuardUIWithSettings;

// The quarantine page: statistics, one row per vault record, restore, delete, reload and
// clear. It lives as long as the application object; its widgets only while it is shown.
class QuarantinePage {
 public:
  explicit QuarantinePage(SecurityGuardUIWithSettings& app);

  void build(QVBoxLayout* page);
  void load_quarantine_files();
  void restore_selected_file();
  void delete_selected_file();
  void clear_quarantine();

  static QString statistics_text(const QuarantineInfo& info);

  QPointer<QTableWidget> quarantine_tree;

 private:
  // The row numbers (from 1) of the selected rows, in table order.
  std::vector<int> selected_row_numbers() const;

  SecurityGuardUIWithSettings& app_;
};

}  // namespace quillo
