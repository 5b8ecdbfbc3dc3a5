#include "scan/scan_results_model.h"

#include "platform/qt/qt_paths.h"

namespace quillo {
namespace {

const char* const HEADINGS[] = {"序号", "文件路径", "威胁类型", "状态", "时间"};

}  // namespace

void ScanResultsModel::set_results(const std::vector<ScanResultEntry>& results) {
  beginResetModel();
  rows_.clear();
  rows_.reserve(results.size());
  for (const ScanResultEntry& e : results) rows_.push_back({e, {}});
  endResetModel();
}

void ScanResultsModel::clear() { set_results({}); }

QString ScanResultsModel::status(int row) const {
  const Row& r = rows_[static_cast<std::size_t>(row)];
  return r.shown_status.isEmpty() ? to_qt(r.entry.status) : r.shown_status;
}

void ScanResultsModel::set_status(int row, const QString& status) {
  rows_[static_cast<std::size_t>(row)].shown_status = status;
  const QModelIndex cell = index(row, 3);
  emit dataChanged(cell, cell);
}

int ScanResultsModel::rowCount(const QModelIndex& parent) const {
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
      return status(index.row());
    case 4:
      return to_qt(r.entry.time);
    default:
      return {};
  }
}

QVariant ScanResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 4) {
    return {};
  }
  return QString(HEADINGS[section]);
}

}  // namespace quillo
