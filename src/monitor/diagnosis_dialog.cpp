/*
 * Shows a window that runs the system diagnosis on request and lists its lines. The constructor
 * lays out the title, the text area and the start button; a click calls run_diagnosis(), which
 * clears the area and writes the lines from the stored sources one by one.
 */
#include "monitor/diagnosis_dialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "monitor/system_diagnosis.h"
#include "platform/qt/qt_paths.h"
#include "ui/page_scaffold.h"
#include "ui/theme.h"

namespace quillo {
DiagnosisDialog::DiagnosisDialog(DiagnosisSources sources, QWidget* parent)
    : QDialog(parent), sources_(std::move(sources)) {
  setWindowTitle(tr("系统诊断"));
  resize(600, 500);
  setModal(false);
  // The dialog deletes itself when closed, so it must be created with new, and a plain pointer to
  // it dangles afterwards.
  setAttribute(Qt::WA_DeleteOnClose, true);
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("QDialog { background-color: %1; }").arg(theme::BAR));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 0, 20, 0);
  layout->addSpacing(20);
  QLabel* title = make_label(tr("🔧 系统诊断"), theme::BAR, 16, true);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addSpacing(20);
  result_text = make_text_area(8);
  layout->addSpacing(10);
  layout->addWidget(result_text, 1);
  layout->addSpacing(30);
  QPushButton* start = make_action_button(tr("▶️ 开始诊断"), theme::GREEN, 30);
  connect(start, &QPushButton::clicked, this, [this] { run_diagnosis(); });
  layout->addWidget(start, 0, Qt::AlignHCenter);
  layout->addSpacing(20);
}

void DiagnosisDialog::write_line(const QString& line) {
  // insertPlainText() writes at the cursor and replaces a selection; moving to the end first keeps
  // the lines in order wherever the user clicked.
  result_text->moveCursor(QTextCursor::End);
  result_text->insertPlainText(line + "\n");
}

void DiagnosisDialog::run_diagnosis() {
  result_text->clear();
  for (const std::string& line : system_diagnosis_lines(sources_)) write_line(to_qt(line));
}

}  // namespace quillo
