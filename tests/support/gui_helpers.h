#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

namespace quillo::testing {

// The button with this text below the widget, or null.
inline QPushButton* find_button(const QWidget* area, const QString& text) {
  if (area == nullptr) return nullptr;
  for (auto* b : area->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

}  // namespace quillo::testing
