#pragma once

#include <QString>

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

}  // namespace quillo
