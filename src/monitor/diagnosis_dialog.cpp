#include "monitor/diagnosis_dialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <exception>

#include "app/page_scaffold.h"
#include "app/security_guard_ui.h"
#include "app/theme.h"
#include "monitor/monitor_texts.h"
#include "monitor/system_monitor.h"
#include "platform/qt/qt_paths.h"
#include "platform/text_case.h"
#include "protection/realtime_protection.h"
#include "quarantine/quarantine_system.h"
#include "scan/virus_database.h"

namespace quillo {
namespace {

const QString RULE = QString(50, '=');

}  // namespace

DiagnosisDialog::DiagnosisDialog(SecurityGuardUIWithSettings& app, QWidget* parent)
    : QDialog(parent), app_(app) {
  setWindowTitle("系统诊断");
  resize(600, 500);
  setModal(false);
  setAttribute(Qt::WA_DeleteOnClose, true);
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("QDialog { background-color: %1; }").arg(theme::BAR));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 0, 20, 0);
  layout->addSpacing(20);
  QLabel* title = make_label("🔧 系统诊断", theme::BAR, 16, true);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addSpacing(20);
  result_text = new QPlainTextEdit;
  result_text->setReadOnly(true);
  result_text->setStyleSheet(theme::colors_style(theme::FIELD));
  result_text->setMinimumHeight(QFontMetrics(result_text->font()).lineSpacing() * 8);
  layout->addSpacing(10);
  layout->addWidget(result_text, 1);
  layout->addSpacing(30);
  QPushButton* start = make_action_button("▶️ 开始诊断", theme::GREEN, 30);
  connect(start, &QPushButton::clicked, this, [this] { run_diagnosis(); });
  layout->addWidget(start, 0, Qt::AlignHCenter);
  layout->addSpacing(20);
}

void DiagnosisDialog::write_line(const QString& line) {
  result_text->moveCursor(QTextCursor::End);
  result_text->insertPlainText(line + "\n");
}

void DiagnosisDialog::run_diagnosis() {
  result_text->clear();
  write_line("开始系统诊断...");
  write_line(RULE);
  write_line("");
  check_system();
  check_security();
  check_disks();
  check_processes();
  write_line(RULE);
  write_line("系统诊断完成！");
}

void DiagnosisDialog::check_system() {
  write_line("1. 系统信息检查:");
  try {
    const std::optional<SystemInfo> info = app_.system_monitor->get_system_info();
    if (!info) {
      write_line("  ⚠️ 无法获取系统信息");
    } else {
      write_line("  系统: " + to_qt(info->system.platform + " " + info->system.version));
      write_line(QStringLiteral("  CPU: %1逻辑核心").arg(info->cpu.logical_cores));
      write_line(QStringLiteral("  内存: %1GB").arg(info->memory.total));
      write_line("  ✅ 系统信息正常");
    }
  } catch (const std::exception& e) {
    write_line("  ❌ 系统信息检查失败: " + to_qt(e.what()));
  }
  write_line("");
}

void DiagnosisDialog::check_security() {
  write_line("2. 安全检查:");
  try {
    const Signatures& signatures = app_.virus_db->signatures();
    write_line(QStringLiteral("  病毒库特征: %1条")
                   .arg(signatures.md5.size() + signatures.patterns.size()));
    write_line(app_.realtime_protection->is_monitoring() ? "  实时防护: 已开启"
                                                         : "  实时防护: 已关闭");
    write_line(QStringLiteral("  隔离文件: %1个")
                   .arg(app_.quarantine_system->get_quarantine_info().total_files));
    write_line("  ✅ 安全检查完成");
  } catch (const std::exception& e) {
    write_line("  ❌ 安全检查失败: " + to_qt(e.what()));
  }
  write_line("");
}

void DiagnosisDialog::check_disks() {
  write_line("3. 磁盘空间检查:");
  try {
    Metrics& metrics = app_.system_monitor->metrics();
    for (const Partition& partition : metrics.partitions()) {
      const Result<DiskUsage> usage = metrics.disk_usage(partition.mountpoint);
      if (!usage) continue;
      const double percent = usage.value().percent;
      write_line(to_qt("  " + partition.device + ": " + float_text(percent) + "% (" +
                       disk_verdict(percent) + ")"));
    }
    write_line("  ✅ 磁盘检查完成");
  } catch (const std::exception& e) {
    write_line("  ❌ 磁盘检查失败: " + to_qt(e.what()));
  }
  write_line("");
}

void DiagnosisDialog::check_processes() {
  write_line("4. 进程检查:");
  try {
    int count = 0;
    for (const std::optional<std::string>& name : app_.system_monitor->metrics().process_names()) {
      if (!name) continue;
      const std::string lower = to_lower_text(*name);
      if (!is_suspicious_process(lower)) continue;
      ++count;
      write_line("  可疑进程: " + to_qt(lower));
    }
    write_line(count == 0 ? QStringLiteral("  ✅ 未发现可疑进程")
                          : QStringLiteral("  ⚠️ 发现%1个可疑进程").arg(count));
  } catch (const std::exception& e) {
    write_line("  ❌ 进程检查失败: " + to_qt(e.what()));
  }
  write_line("");
}

}  // namespace quillo
