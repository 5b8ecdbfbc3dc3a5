/*
 * Shows, empties and exports the log file picked with a row of radio buttons. build() creates the
 * widgets and loads the first log; after that a radio click or a button leads to load_logs(),
 * clear_current_log() or export_logs(), which work out the file from the checked button. The
 * widgets are held through QPointer, which turns null when they are destroyed, so methods that may
 * run without them test for that. Results and failures are told through the page services.
 */
#include "logs_help/logs_page.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "logs_help/log_reading.h"
#include "platform/atomic_file.h"
#include "platform/fs_ops.h"
#include "platform/log_tail.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "ui/page_scaffold.h"
#include "ui/page_services.h"
#include "ui/theme.h"
#include "ui/ui_texts.h"

namespace quillo {
namespace {

struct LogType {
  const char* label;
  const char* type;
};
// The index here is also the button's id in the group, so the order decides which file a button
// means. `type` is the file name without ".log". The labels name the "LogsPage" context because
// they stand outside the class whose tr() looks them up.
constexpr LogType LOG_TYPES[] = {
    {QT_TRANSLATE_NOOP("LogsPage", "🔍 扫描日志"), "scan"},
    {QT_TRANSLATE_NOOP("LogsPage", "🛡️ 防护日志"), "protection"},
    {QT_TRANSLATE_NOOP("LogsPage", "🧹 清理日志"), "cleanup"},
    {QT_TRANSLATE_NOOP("LogsPage", "📊 系统日志"), "system"}};

}  // namespace

LogsPage::LogsPage(PageServices services) : services_(std::move(services)) {}

std::filesystem::path LogsPage::log_file(const QString& type) const {
  return services_.folders.data_folder / (type.toStdString() + ".log");
}

// checkedId() is -1 when no button is checked. In that case, and when the page is not shown, the
// first type is the answer.
QString LogsPage::log_type() const {
  if (!log_type_var || log_type_var->checkedId() < 0) return LOG_TYPES[0].type;
  return LOG_TYPES[log_type_var->checkedId()].type;
}

void LogsPage::select_log_type(const QString& type) {
  if (!log_type_var) return;
  for (int i = 0; i < 4; ++i) {
    // click() rather than setChecked(), because only a click emits idClicked, which loads the log.
    // An unknown type changes nothing.
    if (type == LOG_TYPES[i].type) log_type_var->button(i)->click();
  }
}

void LogsPage::build(QVBoxLayout* page) {
  QWidget* types = make_panel(theme::SECTION);
  auto* types_row = new QHBoxLayout(types);
  types_row->setContentsMargins(10, 10, 10, 10);
  types_row->setSpacing(20);
  types_row->addWidget(make_label(tr("日志类型:"), theme::SECTION));
  log_type_var = new QButtonGroup(types);
  for (int i = 0; i < 4; ++i) {
    auto* radio = new QRadioButton(tr(LOG_TYPES[i].label));
    radio->setStyleSheet(theme::colors_style(theme::SECTION));
    log_type_var->addButton(radio, i);
    types_row->addWidget(radio);
  }
  types_row->addStretch(1);
  log_type_var->button(0)->setChecked(true);
  // The group is the context object, so the connection ends with the widgets; LogsPage is no
  // QObject and cannot serve as one.
  QObject::connect(log_type_var, &QButtonGroup::idClicked, log_type_var, [this] { load_logs(); });
  page->addWidget(types);
  page->addSpacing(20);

  log_text = make_text_area(4, false);  // editable, as a scratch pad; nothing typed is saved
  add_text_section(page, tr("日志内容"))->addWidget(log_text, 1);

  QWidget* actions = make_panel(theme::BASE);
  auto* action_row = new QHBoxLayout(actions);
  action_row->setContentsMargins(0, 10, 0, 10);
  action_row->setSpacing(10);
  add_action_buttons(action_row,
                     {{tr("🔄 刷新日志"), theme::BLUE, [this] { load_logs(); }},
                      {tr("🗑️ 清除日志"), theme::RED, [this] { clear_current_log(); }},
                      {tr("💾 导出日志"), theme::GREEN, [this] { export_logs(); }}});
  page->addWidget(actions, 0, Qt::AlignHCenter);

  // Comes last because load_logs() does nothing until log_text exists, and checking the first
  // button above loaded nothing.
  load_logs();
}

void LogsPage::load_logs() {
  if (!log_text) return;
  const std::filesystem::path file = log_file(log_type());
  log_text->clear();
  QString text;
  // A log that was never written is no failure, so it gets its own text.
  if (!path_exists(file)) {
    text = tr("暂无日志记录");
  } else {
    const Result<LogTail> tail = read_log_tail(file, SHOWN_LINES);
    if (!tail) {
      text = tr("加载日志失败: %1").arg(to_qt(tail.error()));
    } else {
      // Each JSON line in words; the file stays as it is, and export copies it so.
      text = to_qt(readable_log_text(file.filename().string(), tail.value().text));
      // The total comes from the tail reader and can exceed the number of lines shown.
      text += tr("\n\n总计: %1 条记录").arg(tail.value().total_lines);
    }
  }
  log_text->setPlainText(text);
  // Moves to the newest lines, as setPlainText() leaves the view at the top.
  log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void LogsPage::clear_current_log() {
  // Fixed before the question is asked, so the log emptied is the one selected when the button was
  // pressed.
  const std::filesystem::path file = log_file(log_type());
  if (!services_.ask(texts::tr(texts::TITLE_CONFIRM), tr("确定要清除当前日志吗？"))) {
    return;
  }
  const Status emptied = empty_log_file(file);
  if (!emptied) {
    services_.error(texts::tr(texts::TITLE_ERROR),
                    tr("清除日志失败: %1").arg(to_qt(emptied.error())));
    return;
  }
  load_logs();
  services_.info(texts::tr(texts::TITLE_SUCCESS), tr("日志已清除"));
}

// Works from the log file, not from the text area: the export is not limited to the shown tail,
// stays in JSON lines, and holds nothing typed into the page.
void LogsPage::export_logs() {
  const QString type = log_type();
  const std::filesystem::path file = log_file(type);
  if (!path_exists(file)) {
    services_.warning(texts::tr(texts::TITLE_WARNING), tr("没有日志可导出"));
    return;
  }
  // The suggested name is built from the type, such as "scan_log_export.txt".
  std::optional<QString> chosen = services_.dialogs.choose_save_file(
      services_.dialog_parent(), QString(), type + "_log_export.txt",
      "Text files (*.txt);;All files (*.*)");
  // No choice means the user cancelled, so nothing is reported.
  if (!chosen || chosen->isEmpty()) return;
  std::filesystem::path target = path_from_qt(*chosen);
  // "report" becomes "report.txt", but "report.1" stays, since ".1" counts as an extension.
  if (!target.has_extension()) target += ".txt";  // the default extension
  const Status copied = copy_file_atomic(file, target);
  if (!copied) {
    services_.error(texts::tr(texts::TITLE_ERROR), tr("导出失败: %1").arg(to_qt(copied.error())));
    return;
  }
  services_.info(texts::tr(texts::TITLE_SUCCESS),
                 tr("日志已导出到:\n%1").arg(path_for_display(target)));
}

}  // namespace quillo
