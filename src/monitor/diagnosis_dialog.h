#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>

#include "monitor/system_diagnosis.h"

class QPlainTextEdit;

namespace quillo {

// One diagnosis window with its own result area; several may be open at once.
class DiagnosisDialog : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(DiagnosisDialog)

 public:
  DiagnosisDialog(DiagnosisSources sources, QWidget* parent);

  void run_diagnosis();

  QPointer<QPlainTextEdit> result_text;

 private:
  void write_line(const QString& line);

  DiagnosisSources sources_;
};

}  // namespace quillo
