/*
 * Builds the real-time protection page and handles its buttons. build() reads the monitoring state
 * once to choose the status label and the start or stop button, then fills the log area. A
 * successful start or an unlocked stop asks for the page to be shown again, while the log buttons
 * refill the text area in place.
 */
#include "protection/protection_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "protection/realtime_protection.h"
#include "ui/engine_texts.h"
#include "ui/page_scaffold.h"
#include "ui/page_services.h"
#include "ui/theme.h"
#include "ui/ui_texts.h"

namespace quillo {
namespace {

constexpr std::size_t SHOWN_ENTRIES = 50;

// A panel of the protection frame: its own background and 20 px inside.
template <class Layout>
Layout* add_panel(QVBoxLayout* frame, QWidget*& panel) {
  // Set before the layout is made, because the layout takes the panel as its parent; the reference
  // also leaves the caller's pointer filled.
  panel = make_panel(theme::BAR);
  auto* layout = new Layout(panel);
  layout->setContentsMargins(20, 20, 20, 20);
  frame->addWidget(panel);
  return layout;
}

}  // namespace

ProtectionPage::ProtectionPage(PageServices services, RealTimeProtection& protection)
    : services_(std::move(services)), protection_(protection) {}

QString ProtectionPage::statistics_text(std::uint64_t count,
                                        const std::optional<std::string>& last_time,
                                        int protection_days) {
  // A count of 12, no last time and 3 days fill the markers with 12, 无 and 3.
  return tr("\n防护统计:\n• 已监控文件: %1\n• 最近检测: %2\n• 运行时间: %3 天\n        ")
      .arg(count)
      .arg(last_time ? to_qt(*last_time) : tr("无"))
      .arg(protection_days);
}

void ProtectionPage::build(QVBoxLayout* page) {
  RealTimeProtection& protection = protection_;
  const bool on = protection.is_monitoring();

  QWidget* frame = make_panel(theme::SECTION);
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(20, 20, 20, 20);
  frame_layout->setSpacing(10);

  QWidget* status = nullptr;
  auto* status_row = add_panel<QHBoxLayout>(frame_layout, status);
  status_row->addWidget(make_label(tr("实时防护状态:"), theme::BAR, 14));
  status_row->addStretch(1);
  QLabel* state = make_label(on ? tr("已开启") : tr("已关闭"), theme::BAR, 16, true);
  state->setObjectName("protection_state");
  state->setStyleSheet(theme::colors_style(theme::BAR, on ? theme::GREEN : theme::RED));
  status_row->addWidget(state);

  QWidget* statistics_panel = nullptr;
  auto* statistics_layout = add_panel<QVBoxLayout>(frame_layout, statistics_panel);
  QLabel* statistics =
      make_label(statistics_text(protection.detection_count(), protection.newest_time(),
                                 services_.stats.protection_days),
                 theme::BAR, 11);
  statistics->setObjectName("protection_statistics");
  statistics->setAlignment(Qt::AlignLeft);
  statistics_layout->addWidget(statistics);

  QWidget* buttons = nullptr;
  auto* button_row = add_panel<QHBoxLayout>(frame_layout, buttons);
  button_row->setSpacing(10);
  // One of the two buttons is offered, matching the state read at the top; the log buttons follow
  // either way. The handlers capture this, so the page object must outlive the buttons.
  if (on) {
    add_action_buttons(button_row,
                       {{tr("🛑 停止防护"), theme::RED, [this] { stop_protection(); }}}, 30);
  } else {
    add_action_buttons(button_row,
                       {{tr("▶️ 启动防护"), theme::GREEN, [this] { start_protection(); }}},
                       30);
  }
  add_action_buttons(
      button_row,
      {{tr("🔄 刷新日志"), theme::BLUE, [this] { refresh_protection_log(); }},
       {tr("🗑️ 清除日志"), theme::ORANGE, [this] { clear_protection_log(); }}},
      30);
  button_row->addStretch(1);
  page->addWidget(frame);
  page->addSpacing(20);

  // Must exist before the refresh at the end of build(), which writes into it.
  protection_log_text = make_text_area(4);
  add_text_section(page, tr("防护日志"))->addWidget(protection_log_text, 1);

  refresh_protection_log();
}

void ProtectionPage::start_protection() {
  const OpResult result = protection_.start_monitoring();
  if (!result.success) {
    // After a failed start the page is left as it stands, with the engine's message shown as an
    // error.
    services_.error(texts::tr(texts::TITLE_ERROR), engine_text(result.message));
    return;
  }
  services_.info(texts::tr(texts::TITLE_SUCCESS), engine_text(result.message));
  services_.show_page(PageId::protection);
}

void ProtectionPage::stop_protection() {
  // Asked before anything changes, so a refusal leaves monitoring as it was. The macro only marks
  // the text for translation under PasswordPrompt; the untranslated words are what is passed.
  if (!services_.unlocked(QT_TRANSLATE_NOOP("PasswordPrompt", "关闭实时防护"))) return;
  const OpResult result = protection_.stop_monitoring();
  services_.info(texts::tr(texts::TITLE_SUCCESS), engine_text(result.message));
  services_.show_page(PageId::protection);
}

void ProtectionPage::refresh_protection_log() {
  if (!protection_log_text) return;
  QString text;
  for (const ProtectionLogEntry& entry : protection_.newest_entries(SHOWN_ENTRIES)) {
    // All three values go in with one arg call, so a path that itself contains "%1" or "%3" is not
    // taken for a marker.
    text += QStringLiteral("[%1] %2 - %3\n")
                .arg(to_qt(entry.time), path_for_display(entry.path), to_qt(entry.action));
  }
  // Replaces the whole text, so repeated refreshes do not pile up and an empty list blanks the
  // area.
  protection_log_text->setPlainText(text);
}

void ProtectionPage::clear_protection_log() {
  if (!services_.ask(texts::tr(texts::TITLE_CONFIRM), tr("确定要清除防护日志吗？"))) {
    return;
  }
  protection_.clear_protection_log();
  refresh_protection_log();
}

}  // namespace quillo
