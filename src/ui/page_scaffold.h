#pragma once

#include <QString>

#include <functional>
#include <initializer_list>

#include "ui/pages.h"

class QBoxLayout;
class QFont;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace quillo {

enum class TitleStyle { page, settings, home };

// Puts a page's title at the top of the content area, as every page begins, and returns
// the layout that the page's sections go into, top to bottom.
QVBoxLayout* build_page_scaffold(QWidget* content_area, const QString& title,
                                 TitleStyle style = TitleStyle::page);

// Destroys every widget of the content area; the area itself stays.
void clear_widgets_of(QWidget* content_area);

// Clears the content area and puts the page's title at its top in the page's style, as
// showing a page does; returns the layout for the page's sections.
QVBoxLayout* begin_page(QWidget* content_area, PageId page);

// A button filled with an action colour of the palette, with white text.
QPushButton* make_action_button(const QString& text, const char* color, int side_padding = 10,
                                int vertical_padding = 6);

struct ActionButton {
  QString text;
  const char* color;
  std::function<void()> action;
};

// Adds a row of action buttons, each calling its action when pressed.
void add_action_buttons(QBoxLayout* row, std::initializer_list<ActionButton> buttons,
                        int side_padding = 10);

// The style of a table in the palette: body, headings and scroll bars.
QString table_style(const char* widget_class);

// A scroll area around `content` in the section colours, scrolling upright only: a section
// taller than the content area scrolls inside it, and the console keeps its size.
QWidget* make_scroller(QWidget* content);

// A label in white on the given background, in the theme font of the given size.
QLabel* make_label(const QString& text, const char* background, int point_size = 0,
                   bool bold = false);

// A frame with its own background colour.
QWidget* make_panel(const char* background);

// Adds a section panel that takes the page's spare height, with its heading in bold at the
// top left, and returns the panel's layout for the section's body.
QVBoxLayout* add_text_section(QVBoxLayout* page, const QString& heading);

// A text area in the field colours, in `font` when given, at least `lines` lines of its
// font tall: a section shows that much when there is room, and the console keeps its size
// when there is not.
QPlainTextEdit* make_text_area(int lines, bool read_only = true, const QFont* font = nullptr);

}  // namespace quillo
