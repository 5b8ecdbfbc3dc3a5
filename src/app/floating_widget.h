#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillo {

// What the floating widget's buttons do.
struct FloatingActions {
  std::function<void()> quick_scan, show_settings, show_monitor, show_cleanup, refresh, close;
};

// The drag handle at the bottom of the floating widget: reports left-button press, motion
// and release with the pointer's position relative to itself.
class DragHandle : public QLabel {
 public:
  std::function<void(QPoint)> on_press, on_move;
  std::function<void()> on_release;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The small borderless always-on-top window with the quick buttons, at 50,50, 60×220.
class FloatingWidget : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(FloatingWidget)

 public:
  explicit FloatingWidget(FloatingActions actions);

  void start_move(QPoint position);
  void do_move(QPoint position);
  void stop_move();
  const std::optional<QPoint>& drag_origin() const { return drag_origin_; }
  DragHandle* handle() const { return handle_; }

 private:
  FloatingActions actions_;
  DragHandle* handle_ = nullptr;
  std::optional<QPoint> drag_origin_;
};

}  // namespace quillo
