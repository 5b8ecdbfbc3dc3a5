/*
 * Builds the small always-on-top window and lets the user drag it by a handle, as a frameless
 * window has no title bar. The handle turns mouse events into callbacks, which the window binds to
 * its three move methods. These share drag_origin_, which is set from the press to the release and
 * empty otherwise.
 */
#include "app/floating_widget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/page_scaffold.h"
#include "ui/theme.h"

namespace quillo {

void DragHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_press) on_press(event->position().toPoint());
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
  // A move event names no single button, so the mask of held buttons is tested here, unlike in
  // press and release.
  if ((event->buttons() & Qt::LeftButton) && on_move) on_move(event->position().toPoint());
}

void DragHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_release) on_release();
}

FloatingWidget::FloatingWidget(FloatingActions actions)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      actions_(std::move(actions)) {
  setObjectName("floating_win");
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#floating_win { background-color: %1; }").arg(theme::BASE));
  setGeometry(50, 50, 60, 220);
  // The width must be fixed before the font loop below, which measures the texts against width().
  setFixedSize(60, 220);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 5, 0, 0);
  layout->setSpacing(0);
  QLabel* shield = make_label("🛡️", theme::BASE);
  shield->setFont(theme::shield_font());
  shield->setAlignment(Qt::AlignCenter);
  layout->addWidget(shield);
  layout->addSpacing(5);
  QLabel* name = make_label("Quillo", theme::BASE, 12, true);
  name->setAlignment(Qt::AlignCenter);
  layout->addWidget(name);

  const struct {
    QString text;
    std::function<void()> action;
  } buttons[] = {
      {tr("🔍 快速扫描"), actions_.quick_scan}, {tr("⚙️ 设置"), actions_.show_settings},
      {tr("📊 监控"), actions_.show_monitor},   {tr("🧹 清理"), actions_.show_cleanup},
      {tr("🔄 刷新"), actions_.refresh},        {tr("❌ 关闭"), actions_.close},
  };
  // The buttons share the widget's 60 pixels of width: their font is the largest that shows
  // the widest text whole, beside the padding of each side.
  constexpr int SIDE_PADDING = 2;
  QFont button_font = theme::font(9);
  // Tries sizes from 12 down to 6 pixels and stops at the first that fits. Padding and the extra 4
  // take 8 of the 60 pixels, so the widest text may have 52: at 53 the next smaller size is tried.
  // If none fits, 6 stays.
  for (int pixels = 12; pixels >= 6; --pixels) {
    button_font.setPixelSize(pixels);
    const QFontMetrics metrics(button_font);
    int widest = 0;
    for (const auto& b : buttons) widest = std::max(widest, metrics.horizontalAdvance(b.text));
    if (widest + 2 * SIDE_PADDING + 4 <= width()) break;
  }
  for (const auto& b : buttons) {
    QPushButton* button = make_action_button(b.text, theme::BAR, SIDE_PADDING, 1);
    button->setFont(button_font);
    button->setObjectName("floating_button");
    button->setCursor(Qt::ArrowCursor);
    // The connection keeps its own copy of the action, since the local table ends with the
    // constructor.
    connect(button, &QPushButton::clicked, this, b.action);
    layout->addSpacing(2);
    layout->addWidget(button);
  }
  layout->addSpacing(2);
  QLabel* bar = new QLabel("═══");
  bar->setObjectName("floating_bar");
  bar->setAlignment(Qt::AlignCenter);
  bar->setStyleSheet(theme::colors_style(theme::ACCENT, theme::ACCENT));
  bar->setCursor(Qt::SizeAllCursor);
  layout->addWidget(bar);
  handle_ = new DragHandle;
  handle_->setObjectName("drag_handle");
  handle_->setStyleSheet(theme::colors_style(theme::BASE, theme::BASE));
  handle_->setCursor(Qt::SizeAllCursor);
  handle_->on_press = [this](QPoint p) { start_move(p); };
  handle_->on_move = [this](QPoint p) { do_move(p); };
  handle_->on_release = [this] { stop_move(); };
  layout->addSpacing(1);
  // The only item with a stretch factor, so the handle takes the height the others leave.
  layout->addWidget(handle_, 1);
  layout->addSpacing(1);
}

void FloatingWidget::start_move(QPoint position) { drag_origin_ = position; }

// The origin stays as it was at the press, because positions are relative to the handle, which
// moves along. Pressed at (10,5) and now at (13,9), the window moves by (3,4), which puts the
// pointer back at (10,5) on the handle.
void FloatingWidget::do_move(QPoint position) {
  // Motion without a recorded press is ignored.
  if (!drag_origin_) return;
  move(pos() + (position - *drag_origin_));
}

void FloatingWidget::stop_move() { drag_origin_.reset(); }

}  // namespace quillo
