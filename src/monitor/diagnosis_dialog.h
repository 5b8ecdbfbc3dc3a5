#pragma once

#include <QDialog>
#include <QPointer>

class QPlainTextEdit;

namespace quillo {

class SecurityGuardUIWithSettings;

// One diagnosis window with its own result area; several may be open at once.
class DiagnosisDialog : public QDialog {
 public:
  DiagnosisDialog(SecurityGuardUIWithSettings& app, QWidget* parent);

  void run_diagnosis();

  QPointer<QPlainTextEdit> result_text;

 private:
  void write_line(const QString& line);

  SecurityGuardUIWithSettings& app_;
};

}  // namespace quillo
