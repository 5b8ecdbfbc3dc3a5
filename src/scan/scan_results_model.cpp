/*
 * Feeds the results table from its own copy of the scan's entries. set_results swaps that copy
 * inside a model reset, after which the view pulls text cell by cell through data and headerData,
 * translated at that moment. A status set on a row hides the entry's own without changing it,
 * until the next set_results.
 */
#include "scan/scan_results_model.h"

#include <QCoreApplication>

#include "platform/qt/qt_paths.h"

namespace quillo {
namespace {

const char* const HEADINGS[] = {QT_TRANSLATE_NOOP("ScanResultsModel", "序号"),
                                QT_TRANSLATE_NOOP("ScanResultsModel", "文件路径"),
                                QT_TRANSLATE_NOOP("ScanResultsModel", "威胁类型"),
                                QT_TRANSLATE_NOOP("ScanResultsModel", "状态"),
                                QT_TRANSLATE_NOOP("ScanResultsModel", "时间")};

// The statuses a row can have (the scan's "待处理" and the table's "已隔离"), translated as
// they are shown; the model keeps them as they are.
[[maybe_unused]] const char* const STATUSES[] = {QT_TRANSLATE_NOOP("ScanResultsModel", "待处理"),
                                                 QT_TRANSLATE_NOOP("ScanResultsModel", "已隔离")};

QString shown(const QString& text) {
  // The text itself is the lookup key, so one without a translation comes back unchanged.
  return QCoreApplication::translate("ScanResultsModel", text.toUtf8().constData());
}

}  // namespace

void ScanResultsModel::set_results(const std::vector<ScanResultEntry>& results) {
  beginResetModel();
  rows_.clear();
  rows_.reserve(results.size());
  // The empty second field makes status() fall back to the entry's own status.
  for (const ScanResultEntry& e : results) rows_.push_back({e, {}});
  endResetModel();
}

void ScanResultsModel::clear() { set_results({}); }

QString ScanResultsModel::status(int row) const {
  // The row is not range-checked: callers must pass 0 to rowCount() - 1.
  const Row& r = rows_[static_cast<std::size_t>(row)];
  return r.shown_status.isEmpty() ? to_qt(r.entry.status) : r.shown_status;
}

void ScanResultsModel::set_status(int row, const QString& status) {
  rows_[static_cast<std::size_t>(row)].shown_status = status;
  // Column 3 is where data() shows the status, so just this cell is refreshed.
  const QModelIndex cell = index(row, 3);
  emit dataChanged(cell, cell);
}

int ScanResultsModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells in a flat table have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ScanResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 5;
}

QVariant ScanResultsModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case 0:
      return index.row() + 1;
    case 1:
      return path_for_display(r.entry.path);
    case 2:
      return to_qt(r.entry.threat);
    case 3:
      return shown(status(index.row()));
    case 4:
      return to_qt(r.entry.time);
    default:
      return {};
  }
}

QVariant ScanResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Bounds the index into HEADINGS; a new column must also extend this limit, columnCount and
  // data.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 4) {
    return {};
  }
  return QCoreApplication::translate("ScanResultsModel", HEADINGS[section]);
}

}  // namespace quillo
