/*
 * Builds the program's top-level window from a title bar, a sidebar, an empty content area and a
 * status bar, and leaves filling the content area to its owner. A click on a sidebar entry passes
 * that entry's PageId to the callback given to the constructor; the window does not switch pages
 * itself. The content area and the status labels are made once, during construction, and handed
 * out as bare pointers that are valid as long as the window. Hover colours come from an event
 * filter on the entries, and a close request consults hide_on_close first.
 */
#include "app/main_console.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/page_scaffold.h"
#include "ui/theme.h"
#include "ui/ui_texts.h"

namespace quillo {
namespace {

// The macro only marks the literal for the translation tools. The lookup happens in tr() when the
// window is built, so the context written here has to match the class name.
constexpr const char* CONSOLE_TITLE =
    QT_TRANSLATE_NOOP("quillo::MainConsole", "Quillo安全卫士 - 主控制台");
constexpr const char* PRODUCT_LABEL =
    QT_TRANSLATE_NOOP("quillo::MainConsole", "🛡️ Quillo安全卫士");
constexpr const char* VERSION_LABEL = QT_TRANSLATE_NOOP("quillo::MainConsole", "完整功能版 v2.0");

// The text colour is read at the call, so a button keeps the colours of its last styling until a
// style is set again.
QString entry_style(const char* background) {
  return QStringLiteral(
             "QPushButton { background-color: %1; color: %2; border: none; text-align: left; "
             "padding: 8px 20px; }")
      .arg(background, theme::TEXT);
}

}  // namespace

MainConsole::MainConsole(PageRequest on_page_requested) : QWidget(nullptr, Qt::Window) {
  setWindowTitle(tr(CONSOLE_TITLE));
  resize(1000, 700);
  // Without this attribute a QWidget subclass does not paint the background its style sheet gives
  // it.
  setAttribute(Qt::WA_StyledBackground, true);
  setObjectName("console_window");
  setStyleSheet(QStringLiteral("#console_window { background-color: %1; }").arg(theme::BASE));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(build_title_bar());

  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  middle->addWidget(build_sidebar(on_page_requested));
  content_area_ = make_panel(theme::BASE);
  content_area_->setObjectName("content_area");
  auto* content_layout = new QVBoxLayout(content_area_);
  content_layout->setContentsMargins(0, 0, 0, 0);
  content_layout->setSpacing(0);
  // Stretch 1 here and on the row gives the content area what the fixed parts leave: at 1000 by
  // 700 that is 800 by 620, after the 200 wide sidebar and the bars of 50 and 30.
  middle->addWidget(content_area_, 1);
  outer->addLayout(middle, 1);

  outer->addWidget(build_status_bar());
}

QWidget* MainConsole::build_title_bar() {
  QWidget* bar = make_panel(theme::BAR);
  bar->setObjectName("title_bar");
  bar->setFixedHeight(50);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(20, 0, 20, 0);
  auto* product = new QLabel(tr(PRODUCT_LABEL));
  product->setObjectName("product_label");
  product->setFont(theme::font(16, true));
  product->setStyleSheet(theme::colors_style(theme::BAR, theme::TEXT));
  auto* version = new QLabel(tr(VERSION_LABEL));
  version->setObjectName("version_label");
  version->setFont(theme::font(10));
  version->setStyleSheet(theme::colors_style(theme::BAR, theme::ACCENT));
  layout->addWidget(product);
  layout->addStretch(1);
  layout->addWidget(version);
  return bar;
}

QWidget* MainConsole::build_sidebar(const PageRequest& on_page_requested) {
  QWidget* sidebar = make_panel(theme::SECTION);
  sidebar->setObjectName("sidebar");
  sidebar->setFixedWidth(200);
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(4);  // 2 pixels above and below every entry
  for (const PageEntry& page : PAGE_ENTRIES) {
    auto* entry = new QPushButton(QCoreApplication::translate("Pages", page.sidebar_text));
    entry->setFlat(true);
    entry->setFont(theme::font(11));
    entry->setStyleSheet(entry_style(theme::SECTION));
    entry->setCursor(Qt::PointingHandCursor);
    entry->installEventFilter(this);
    const PageId id = page.id;
    // Both values are captured by copy, because the callback parameter refers to the constructor's
    // argument, which is gone by the time anyone clicks.
    connect(entry, &QPushButton::clicked, this, [on_page_requested, id] {
      if (on_page_requested) on_page_requested(id);
    });
    layout->addWidget(entry);
    sidebar_entries_.push_back(entry);
  }
  layout->addStretch(1);
  return sidebar;
}

QWidget* MainConsole::build_status_bar() {
  QWidget* bar = make_panel(theme::BAR);
  bar->setObjectName("status_bar");
  bar->setFixedHeight(30);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(10, 0, 10, 0);
  status_label_ = new QLabel(texts::tr(texts::STATUS_READY));
  status_label_->setObjectName("status_label");
  status_label_->setStyleSheet(theme::colors_style(theme::BAR, theme::TEXT));
  time_label_ = new QLabel;
  time_label_->setObjectName("time_label");
  time_label_->setStyleSheet(theme::colors_style(theme::BAR, theme::ACCENT));
  load_label_ = new QLabel;
  load_label_->setObjectName("load_label");
  load_label_->setStyleSheet(theme::colors_style(theme::BAR, theme::TEXT));
  load_label_->hide();
  // Adding a label to the bar's layout makes the bar its parent, so the labels are destroyed with
  // the window.
  layout->addWidget(status_label_);
  layout->addStretch(1);
  layout->addWidget(load_label_);
  layout->addSpacing(20);
  layout->addWidget(time_label_);
  return bar;
}

void MainConsole::on_enter(QPushButton* entry) { entry->setStyleSheet(entry_style(theme::BAR)); }

void MainConsole::on_leave(QPushButton* entry) {
  entry->setStyleSheet(entry_style(theme::SECTION));
}

// The event is only observed: the base class returns false for it, so the button still gets its
// own enter and leave handling.
bool MainConsole::eventFilter(QObject* watched, QEvent* event) {
  if (auto* entry = qobject_cast<QPushButton*>(watched)) {
    if (event->type() == QEvent::Enter) on_enter(entry);
    if (event->type() == QEvent::Leave) on_leave(entry);
  }
  return QWidget::eventFilter(watched, event);
}

void MainConsole::closeEvent(QCloseEvent* event) {
  if (hide_on_close && hide_on_close()) {
    // Ignoring the event makes Qt refuse the close, so even a window set to delete itself on close
    // survives and can be shown again.
    event->ignore();
    hide();
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace quillo
