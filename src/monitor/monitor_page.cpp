/*
 * Shows the machine's load as a page with a snapshot at the top and a live display below it, and
 * saves a report on request. Building the page takes one snapshot from the monitor and lays it out
 * in blocks that then stay as they are. The live text is redrawn by a timer and by the refresh
 * button, both through the same update method, and shows whatever the monitor has collected so
 * far. Engine texts are translated word by word before they reach a widget, while the report is
 * written as the engine words it.
 */
#include "monitor/monitor_page.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "monitor/monitor_texts.h"
#include "monitor/system_monitor.h"
#include "platform/atomic_file.h"
#include "platform/line_end.h"
#include "platform/native.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "platform/time_format.h"
#include "ui/page_scaffold.h"
#include "ui/page_services.h"
#include "ui/theme.h"
#include "ui/ui_texts.h"

namespace quillo {

// The words of the engine's monitor texts, longest first where one holds another; the page
// shows those texts with each word in the interface's language.
constexpr const char* MONITOR_WORDS[] = {QT_TRANSLATE_NOOP("MonitorPage", "💻 CPU使用率: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "💾 内存使用率: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "🔄 进程监控 (前10):"),
                                         QT_TRANSLATE_NOOP("MonitorPage", "🌐 网络统计:"),
                                         QT_TRANSLATE_NOOP("MonitorPage", "物理核心: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "逻辑核心: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "当前频率: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "总内存: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "可用内存: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "总空间: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "可用空间: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "已使用: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "使用率: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "上传: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "下载: "),
                                         QT_TRANSLATE_NOOP("MonitorPage", "内存%"),
                                         QT_TRANSLATE_NOOP("MonitorPage", "  内存 ")};

// Works by plain substring replacement on the finished text, so an engine text and its entry in
// the word list must agree down to the last blank and colon; a word that differs stays
// untranslated.
QString monitor_shown_text(const std::string& text) {
  QString shown = to_qt(text);
  // translate() hands back its source when it finds nothing, so one unchanged sample word is taken
  // to mean that there is nothing to do. A translation that left this word as it is would switch
  // off the others too.
  if (QCoreApplication::translate("MonitorPage", "使用率: ") == QString::fromUtf8("使用率: ")) {
    return shown;  // no translation installed
  }
  // Each pass works on the result of the one before. Were "使用率: " replaced first, "💾 内存使用率: "
  // would be broken up and its own entry would no longer match.
  for (const char* word : MONITOR_WORDS) {
    shown.replace(QString::fromUtf8(word), QCoreApplication::translate("MonitorPage", word));
  }
  // The process table's first heading keeps its column's width.
  static const QRegularExpression process_heading(QString::fromUtf8("进程名( *)"));
  const QString heading = QCoreApplication::translate("MonitorPage", "进程名");
  shown.replace(process_heading, heading.leftJustified(20, ' ', true));
  static const QRegularExpression cores(QString::fromUtf8("(\\d+)核"));
  // arg() puts the back reference \1 into the translated pattern and replace() then fills in the
  // digits: with the translation "%1 cores", "8核" becomes "8 cores".
  shown.replace(cores, QCoreApplication::translate("MonitorPage", "%1核").arg("\\1"));
  return shown;
}

namespace {

// A block of the information panel: its heading in a colour, then its text labels.
void add_block(QVBoxLayout* panel, const QString& heading, const char* color,
               const std::vector<std::string>& texts) {
  QWidget* block = make_panel(theme::BAR);
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(20, 10, 20, 10);
  QLabel* title = make_label(heading, theme::BAR, 12, true);
  title->setStyleSheet(theme::colors_style(theme::BAR, color));
  title->setAlignment(Qt::AlignLeft);
  layout->addWidget(title);
  for (const std::string& text : texts) {
    // Only the engine's texts are translated here; the heading must arrive already translated.
    QLabel* label = make_label(monitor_shown_text(text), theme::BAR);
    label->setAlignment(Qt::AlignLeft);
    layout->addWidget(label);
  }
  panel->addSpacing(5);
  panel->addWidget(block);
  panel->addSpacing(5);
}

}  // namespace

// The monitor is held by reference, so it must outlive the page.
MonitorPage::MonitorPage(PageServices services, SystemMonitor& monitor)
    : services_(std::move(services)), monitor_(monitor) {}

void MonitorPage::build(QVBoxLayout* page) {
  // Read on the calling thread, once for each build. The call also moves the monitor's CPU
  // baseline, so the usage shown is the average since the previous snapshot, or 0.0 for the first
  // one.
  const std::optional<SystemInfo> info = monitor_.get_system_info();
  QWidget* information = make_panel(theme::SECTION);
  auto* information_layout = new QVBoxLayout(information);
  information_layout->setContentsMargins(20, 15, 20, 15);
  // Without a snapshot the panel stays empty, but the live display and the buttons are still
  // built.
  if (info) {
    add_block(information_layout, tr("💻 CPU信息"), theme::BLUE, {cpu_block_text(*info)});
    add_block(information_layout, tr("💾 内存信息"), theme::GREEN, {memory_block_text(*info)});
    std::vector<std::string> disks;
    for (const DiskEntry& disk : info->disks) disks.push_back(disk_block_text(disk));
    add_block(information_layout, tr("💿 磁盘信息"), theme::ORANGE, disks);
  }
  // The blocks scroll when the console is too low for them, so it keeps its size.
  page->addWidget(make_scroller(information), 1);
  page->addSpacing(20);

  QVBoxLayout* live_layout = add_text_section(page, tr("📈 实时监控"));
  QWidget* box = make_panel(theme::BAR);
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(0, 0, 0, 0);
  // The bars and the process columns line up only in a fixed-width face.
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  monitor_text = make_text_area(4, true, &fixed);
  box_layout->addWidget(monitor_text);
  live_layout->addWidget(box, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 10, 0, 10);
  buttons->setSpacing(10);
  add_action_buttons(buttons,
                     {{tr("🔄 刷新监控"), theme::BLUE, [this] { update_monitor_display(); }},
                      {tr("📋 生成报告"), theme::GREEN, [this] { generate_monitor_report(); }}});
  buttons->addStretch(1);
  live_layout->addLayout(buttons);

  // Draws once at once, since the timer's first shot comes only after 3000 ms.
  update_monitor_display();
  // The text area is the timer's parent and deletes it along with itself, so no shot can come
  // after the display is gone.
  refresh_timer = new QTimer(monitor_text);
  // A single shot that is started again after each redraw: the 3000 ms run from the end of one
  // redraw to the next, so slow redraws cannot pile up.
  refresh_timer->setSingleShot(true);
  // The timer is also the context object, which ends the connection with it. The lambda holds a
  // bare pointer to the page, so the page must live as long as its widgets.
  QObject::connect(refresh_timer, &QTimer::timeout, refresh_timer, [this] {
    update_monitor_display();
    if (refresh_timer) refresh_timer->start(REFRESH_MS);
  });
  refresh_timer->start(REFRESH_MS);
}

void MonitorPage::update_monitor_display() {
  // The QPointer turns null when the widget is deleted, which makes a call after the page was left
  // do nothing.
  if (!monitor_text) return;
  monitor_text->setPlainText(monitor_shown_text(live_display_text(monitor_.get_monitor_data())));
}

void MonitorPage::generate_monitor_report() {
  // One reading of the clock serves both the file name and the time inside the report, so the two
  // agree.
  const TimePoint now = system_now();
  const std::filesystem::path file =
      services_.folders.home /
      utf8_path("系统监控报告_" + format_local_time(now, FILE_STAMP_FORMAT) + ".txt");
  // This snapshot moves the CPU baseline as well, so the next page build measures usage from the
  // time of this report.
  const std::optional<SystemInfo> info = monitor_.get_system_info();
  std::string text;
  for (const std::string& line : report_lines(info, monitor_.get_monitor_data(),
                                              format_local_time(now, DISPLAY_TIME_FORMAT))) {
    text += line;
    text += LINE_END;
  }
  // The write replaces the file as a whole, so a failure before the rename leaves no partial
  // report under this name.
  const Status written = write_file_atomic(file, text);
  if (!written) {
    services_.error(texts::tr(texts::TITLE_ERROR),
                    tr("生成报告失败: %1").arg(to_qt(written.error())));
    return;
  }
  services_.info(texts::tr(texts::TITLE_SUCCESS),
                 tr("监控报告已生成:\n%1").arg(path_for_display(file)));
}

}  // namespace quillo
