/*
 * Builds the common parts of the pages: title, buttons, panels, labels, scrollers and text areas,
 * all coloured from the theme. A page starts with begin_page, which empties the content area and
 * adds the title, then appends its sections to the returned layout. Widgets are created without a
 * parent and get one when they are placed in a layout or scroll area, so until then the caller
 * owns what a make function returns.
 */
#include "ui/page_scaffold.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLayoutItem>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/pages.h"
#include "ui/theme.h"

namespace quillo {

const PageEntry& page_entry(PageId id) {
  for (const PageEntry& entry : PAGE_ENTRIES) {
    if (entry.id == id) return entry;
  }
  // An id without an entry falls back to the first page, so the table must never be empty.
  return PAGE_ENTRIES.front();
}

QVBoxLayout* begin_page(QWidget* content_area, PageId page) {
  // Clearing comes first because the scaffold appends to the area's existing layout, and an old
  // page would stay above the new title.
  clear_widgets_of(content_area);
  const TitleStyle style = page == PageId::home       ? TitleStyle::home
                           : page == PageId::settings ? TitleStyle::settings
                                                      : TitleStyle::page;
  return build_page_scaffold(content_area,
                             QCoreApplication::translate("Pages", page_entry(page).title), style);
}

QVBoxLayout* build_page_scaffold(QWidget* content_area, const QString& title, TitleStyle style) {
  // The content area must already have a QVBoxLayout; the cast gives null for another kind or for
  // none, and the layout is used below.
  auto* layout = qobject_cast<QVBoxLayout*>(content_area->layout());
  auto* label = new QLabel(title);
  label->setObjectName("page_title");
  label->setAlignment(Qt::AlignCenter);
  label->setFont(theme::font(style == TitleStyle::settings ? 20 : 24, true));
  label->setStyleSheet(theme::colors_style(theme::BASE));
  if (style == TitleStyle::home) {
    auto* frame = new QFrame;
    frame->setStyleSheet(QStringLiteral("QFrame { background-color: %1; }").arg(theme::BASE));
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(0, 20, 0, 20);
    frame_layout->addWidget(label);
    layout->addWidget(frame);
  } else {
    layout->addSpacing(20);
    layout->addWidget(label);
    layout->addSpacing(20);
  }
  return layout;
}

void clear_widgets_of(QWidget* content_area) {
  if (QLayout* layout = content_area->layout()) {
    // Taking an item hands it to this loop, so both it and its widget are deleted here. Spacers
    // have no widget, and deleting null does nothing. Deletion is immediate: pointers to the old
    // page's widgets are invalid afterwards.
    while (QLayoutItem* item = layout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
  }
  // Catches widgets that were not direct layout items, such as those in nested layouts. Only
  // direct children are listed, since each deletes its own descendants and a recursive list would
  // then hold dangling pointers.
  const auto children = content_area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) delete child;
}

QPushButton* make_action_button(const QString& text, const char* color, int side_padding,
                                int vertical_padding) {
  auto* button = new QPushButton(text);
  button->setCursor(Qt::PointingHandCursor);
  // The first arg call fills %1 and %2 together, the next ones %3 and %4. Style sheets put
  // vertical padding first, so the defaults give "padding: 6px 10px".
  button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; "
                                       "border: none; padding: %3px %4px; }")
                            .arg(color, theme::ON_ACTION)
                            .arg(vertical_padding)
                            .arg(side_padding));
  return button;
}

void add_action_buttons(QBoxLayout* row, std::initializer_list<ActionButton> buttons,
                        int side_padding) {
  for (const ActionButton& b : buttons) {
    QPushButton* button = make_action_button(b.text, b.color, side_padding);
    // The connection keeps its own copy of the action, so the list may vanish after this call; it
    // ends when the button is destroyed.
    QObject::connect(button, &QPushButton::clicked, button, b.action);
    row->addWidget(button);
  }
}

QString table_style(const char* widget_class) {
  // One arg call fills all six places, and a repeated number such as %4 gets the same colour
  // everywhere.
  return QStringLiteral(
             "%1 { background-color: %2; color: %3; gridline-color: %4; }"
             "QHeaderView::section { background-color: %4; color: %3; border: none; "
             "padding: 4px; }"
             "QScrollBar { background: %5; width: 14px; height: 14px; }"
             "QScrollBar::handle { background: %6; min-height: 20px; min-width: 20px; }")
      .arg(widget_class, theme::SECTION, theme::TEXT, theme::BAR, theme::FIELD, theme::ACCENT);
}

QWidget* make_scroller(QWidget* content) {
  auto* scroller = new QScrollArea;
  // The scroll area takes ownership of the content.
  scroller->setWidget(content);
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setStyleSheet(table_style("QScrollArea"));
  scroller->setMinimumHeight(120);
  return scroller;
}

QLabel* make_label(const QString& text, const char* background, int point_size, bool bold) {
  auto* label = new QLabel(text);
  // A size of 0 leaves the label's default font, and `bold` then has no effect.
  if (point_size > 0) label->setFont(theme::font(point_size, bold));
  label->setStyleSheet(theme::colors_style(background));
  return label;
}

QWidget* make_panel(const char* background) {
  auto* panel = new QWidget;
  panel->setAttribute(Qt::WA_StyledBackground, true);
  // Without a selector the colour also reaches child widgets that set no background of their own.
  panel->setStyleSheet(QStringLiteral("background-color: %1;").arg(background));
  return panel;
}

QVBoxLayout* add_text_section(QVBoxLayout* page, const QString& heading) {
  QWidget* section = make_panel(theme::SECTION);
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(20, 20, 20, 20);
  QLabel* title = make_label(heading, theme::SECTION, 14, true);
  title->setAlignment(Qt::AlignLeft);
  layout->addWidget(title);
  layout->addSpacing(10);
  // Stretch 1 claims the spare height; two such sections on a page share it equally.
  page->addWidget(section, 1);
  return layout;
}

QPlainTextEdit* make_text_area(int lines, bool read_only, const QFont* font) {
  auto* text = new QPlainTextEdit;
  text->setReadOnly(read_only);
  if (font) text->setFont(*font);
  text->setStyleSheet(theme::colors_style(theme::FIELD));
  // Measured after the font is set, so the height follows the font in use: 10 lines at a spacing
  // of 16 pixels give a minimum of 160.
  text->setMinimumHeight(QFontMetrics(text->font()).lineSpacing() * lines);
  return text;
}

}  // namespace quillo
