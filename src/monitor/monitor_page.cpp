#include "monitor/monitor_page.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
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
namespace {

// A block of the information panel: its heading in a colour, then its text labels.
void add_block(QVBoxLayout* panel, const char* heading, const char* color,
               const std::vector<std::string>& texts) {
  QWidget* block = make_panel(theme::BAR);
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(20, 10, 20, 10);
  QLabel* title = make_label(heading, theme::BAR, 12, true);
  title->setStyleSheet(theme::colors_style(theme::BAR, color));
  title->setAlignment(Qt::AlignLeft);
  layout->addWidget(title);
  for (const std::string& text : texts) {
    QLabel* label = make_label(to_qt(text), theme::BAR);
    label->setAlignment(Qt::AlignLeft);
    layout->addWidget(label);
  }
  panel->addSpacing(5);
  panel->addWidget(block);
  panel->addSpacing(5);
}

}  // namespace

MonitorPage::MonitorPage(PageServices services, SystemMonitor& monitor)
    : services_(std::move(services)), monitor_(monitor) {}

void MonitorPage::build(QVBoxLayout* page) {
  const std::optional<SystemInfo> info = monitor_.get_system_info();
  QWidget* information = make_panel(theme::SECTION);
  auto* information_layout = new QVBoxLayout(information);
  information_layout->setContentsMargins(20, 15, 20, 15);
  if (info) {
    add_block(information_layout, "💻 CPU信息", theme::BLUE, {cpu_block_text(*info)});
    add_block(information_layout, "💾 内存信息", theme::GREEN, {memory_block_text(*info)});
    std::vector<std::string> disks;
    for (const DiskEntry& disk : info->disks) disks.push_back(disk_block_text(disk));
    add_block(information_layout, "💿 磁盘信息", theme::ORANGE, disks);
  }
  // The blocks scroll when the console is too low for them, so it keeps its size.
  page->addWidget(make_scroller(information), 1);
  page->addSpacing(20);

  QVBoxLayout* live_layout = add_text_section(page, "📈 实时监控");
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
                     {{"🔄 刷新监控", theme::BLUE, [this] { update_monitor_display(); }},
                      {"📋 生成报告", theme::GREEN, [this] { generate_monitor_report(); }}});
  buttons->addStretch(1);
  live_layout->addLayout(buttons);

  update_monitor_display();
  refresh_timer = new QTimer(monitor_text);
  refresh_timer->setSingleShot(true);
  QObject::connect(refresh_timer, &QTimer::timeout, refresh_timer, [this] {
    update_monitor_display();
    if (refresh_timer) refresh_timer->start(REFRESH_MS);
  });
  refresh_timer->start(REFRESH_MS);
}

void MonitorPage::update_monitor_display() {
  if (!monitor_text) return;
  monitor_text->setPlainText(to_qt(live_display_text(monitor_.get_monitor_data())));
}

void MonitorPage::generate_monitor_report() {
  const TimePoint now = system_now();
  const std::filesystem::path file =
      services_.folders.home /
      utf8_path("系统监控报告_" + format_local_time(now, FILE_STAMP_FORMAT) + ".txt");
  const std::optional<SystemInfo> info = monitor_.get_system_info();
  std::string text;
  for (const std::string& line : report_lines(info, monitor_.get_monitor_data(),
                                              format_local_time(now, DISPLAY_TIME_FORMAT))) {
    text += line;
    text += LINE_END;
  }
  const Status written = write_file_atomic(file, text);
  if (!written) {
    services_.error(texts::TITLE_ERROR, "生成报告失败: " + to_qt(written.error()));
    return;
  }
  services_.info(texts::TITLE_SUCCESS, "监控报告已生成:\n" + path_for_display(file));
}

}  // namespace quillo
