#pragma once

#include <QPushButton>
#include <QString>
#include <QTest>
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

// Clicks the button with this text below the widget; a missing button fails the test.
inline void press_button(const QWidget* area, const QString& text) {
  QPushButton* b = find_button(area, text);
  if (b == nullptr) {
    QTest::qFail(qPrintable("no button " + text), __FILE__, __LINE__);
    return;
  }
  QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace quillo::testing
