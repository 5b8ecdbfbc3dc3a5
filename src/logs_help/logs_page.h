#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <filesystem>

#include "ui/page_services.h"

class QButtonGroup;
class QPlainTextEdit;
class QVBoxLayout;

namespace quillo {

// The logs page: one of four log files of the data folder, shown (its last 1000 lines),
// emptied or exported. Its widgets live only while it is shown.
class LogsPage {
  Q_DECLARE_TR_FUNCTIONS(LogsPage)

 public:
  static constexpr std::size_t SHOWN_LINES = 1000;

  explicit LogsPage(PageServices services);

  void build(QVBoxLayout* page);
  void load_logs();
  void clear_current_log();
  void export_logs();

  // The selected type ("scan", "protection", "cleanup", "system").
  QString log_type() const;
  void select_log_type(const QString& type);
  std::filesystem::path log_file(const QString& type) const;

  QPointer<QPlainTextEdit> log_text;
  QPointer<QButtonGroup> log_type_var;

 private:
  PageServices services_;
};

}  // namespace quillo
