#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <vector>

#include "scan/scan_types.h"

namespace quillo {

// The rows of the scan page's results table. Each row keeps its ScanResultEntry, so the
// page acts on the real path even where the text shown cannot spell it.
class ScanResultsModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void set_results(const std::vector<ScanResultEntry>& results);
  void clear();
  const ScanResultEntry& entry(int row) const { return rows_[static_cast<std::size_t>(row)].entry; }
  QString status(int row) const;
  void set_status(int row, const QString& status);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    ScanResultEntry entry;
    QString shown_status;  // the table's own status, "已隔离" once quarantined from it
  };
  std::vector<Row> rows_;
};

}  // namespace quillo
