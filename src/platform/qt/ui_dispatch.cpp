#include "platform/qt/ui_dispatch.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <mutex>

namespace quillo {
namespace {

std::mutex dispatch_mutex;
// An object of the dispatcher's own: deleting it drops the tasks still queued for it.
QPointer<QObject> dispatch_target;

}  // namespace

void post_to_ui(std::function<void()> task) {
  std::lock_guard lock(dispatch_mutex);
  if (!dispatch_target || !task) return;
  QMetaObject::invokeMethod(dispatch_target.data(), std::move(task), Qt::QueuedConnection);
}

void open_ui_dispatch(QObject* ui_object) {
  std::lock_guard lock(dispatch_mutex);
  delete dispatch_target.data();
  dispatch_target = new QObject(ui_object);
}

void close_ui_dispatch() {
  std::lock_guard lock(dispatch_mutex);
  delete dispatch_target.data();
  dispatch_target = nullptr;
}

}  // namespace quillo
