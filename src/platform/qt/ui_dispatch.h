#pragma once

#include <functional>

class QObject;

namespace quillo {

// Hands a task to the UI thread: tasks run there one at a time in the order posted, and
// the poster never waits. Before the dispatcher opens or after it closes, tasks are dropped.
void post_to_ui(std::function<void()> task);

// Opens the dispatcher onto an object living on the UI thread (the application object).
void open_ui_dispatch(QObject* ui_object);

// Drops the tasks still queued and every later one; called when the end is asked for and
// first at shutdown, before the workers are joined. UI thread.
void close_ui_dispatch();

}  // namespace quillo
