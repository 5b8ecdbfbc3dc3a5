#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/pages.h"

class QLabel;
class QPushButton;

namespace quillo {

// The main console: title bar, sidebar with the nine entries, content area, status bar.
class MainConsole : public QWidget {
  Q_OBJECT

 public:
  using PageRequest = std::function<void(PageId)>;
  explicit MainConsole(PageRequest on_page_requested);

  QWidget* content_area() const { return content_area_; }
  QLabel* status_label() const { return status_label_; }
  QLabel* time_label() const { return time_label_; }
  // The machine's load beside the clock, hidden until the program shows it.
  QLabel* load_label() const { return load_label_; }
  const std::vector<QPushButton*>& sidebar_entries() const { return sidebar_entries_; }

  // The pointer entering and leaving a sidebar entry.
  static void on_enter(QPushButton* entry);
  static void on_leave(QPushButton* entry);

  // Asked when the window manager closes the console: true hides it instead.
  std::function<bool()> hide_on_close;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* build_title_bar();
  QWidget* build_sidebar(const PageRequest& on_page_requested);
  QWidget* build_status_bar();

  QWidget* content_area_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* time_label_ = nullptr;
  QLabel* load_label_ = nullptr;
  std::vector<QPushButton*> sidebar_entries_;
};

}  // namespace quillo
