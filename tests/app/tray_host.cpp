// A desktop's tray and window manager, as far as the end-to-end tests need them: it takes the
// tray's name on the session bus (the StatusNotifierWatcher that desktops run), so the
// program shows its tray icon and menu there, and it acts as the user would, one command a
// line on standard input, one answer a line on standard output:
//   click TEXT     presses the tray menu's entry TEXT          -> "clicked" or "missing"
//   activate       clicks the tray icon                        -> "activated"
//   close TITLE    the window's close button (WM_DELETE_WINDOW), then waits until it is
//                  hidden                                      -> "closed" or "missing"
//   wait-shown TITLE  waits until the window is shown          -> "shown" or "missing"
// It says "ready" once the name is taken and "registered" once the program's icon is.
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void answer(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }
  QStringList items() const { return item_.isEmpty() ? QStringList() : QStringList{item_}; }
  const QString& item() const { return item_; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) {
    item_ = service;
    emit StatusNotifierItemRegistered(service);
    answer("registered");
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  QString item_;
};

// The X side: windows found by title, closed as a window manager closes them.
class Windows {
 public:
  Windows() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    protocols_ = atom("WM_PROTOCOLS");
    delete_window_ = atom("WM_DELETE_WINDOW");
  }
  ~Windows() { xcb_disconnect(connection_); }

  xcb_window_t find(const std::string& title) {
    if (xcb_connection_has_error(connection_)) return XCB_WINDOW_NONE;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (tree == nullptr) return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
      if (name(children[i]) == title) found = children[i];
    }
    std::free(tree);
    return found;
  }
  bool mapped(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool shown = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(attributes);
    return shown;
  }
  void close(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols_;
    event.data.data32[0] = delete_window_;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, false, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }
  // Waits until the window is shown or hidden as asked, at most a minute.
  bool wait_until(xcb_window_t window, bool shown) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (mapped(window) != shown) {
      if (std::chrono::steady_clock::now() > end) return false;
      QThread::msleep(20);
    }
    return true;
  }

 private:
  xcb_atom_t atom(const char* text) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(text), text), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }
  std::string name(xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, net_wm_name_, utf8_, 0, 1024),
        nullptr);
    std::string text;
    if (reply) {
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                  static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return text;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE, protocols_ = XCB_ATOM_NONE,
             delete_window_ = XCB_ATOM_NONE;
};

// The menu entry's id in the item's exported menu, or -1.
int entry_id(const QString& service, const QString& text) {
  QList<int> ids;
  for (int id = 0; id < 200; ++id) ids.push_back(id);
  QDBusMessage call = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu",
                                                     "GetGroupProperties");
  call << QVariant::fromValue(ids) << QStringList();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
  const QDBusArgument entries = reply.arguments().at(0).value<QDBusArgument>();
  int found = -1;
  entries.beginArray();
  while (!entries.atEnd()) {
    int id = 0;
    QVariantMap properties;
    entries.beginStructure();
    entries >> id >> properties;
    entries.endStructure();
    if (properties.value("label").toString() == text) found = id;
  }
  entries.endArray();
  return found;
}

void run_command(const Watcher& watcher, Windows& windows, const QString& line) {
  const QString verb = line.section(' ', 0, 0);
  const QString rest = line.section(' ', 1);
  if (verb == "click") {
    const int id = entry_id(watcher.item(), rest);
    if (id < 0) return answer("missing");
    QDBusMessage event = QDBusMessage::createMethodCall(watcher.item(), "/MenuBar",
                                                        "com.canonical.dbusmenu", "Event");
    event << id << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    QDBusConnection::sessionBus().send(event);  // the program may end before it answers
    return answer("clicked");
  }
  if (verb == "activate") {
    QDBusMessage activate = QDBusMessage::createMethodCall(
        watcher.item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    activate << 0 << 0;
    QDBusConnection::sessionBus().send(activate);
    return answer("activated");
  }
  const xcb_window_t window = windows.find(rest.toStdString());
  if (verb == "close") {
    if (window == XCB_WINDOW_NONE) return answer("missing");
    windows.close(window);
    return answer(windows.wait_until(window, false) ? "closed" : "still shown");
  }
  if (verb == "wait-shown") {
    if (window == XCB_WINDOW_NONE) return answer("missing");
    return answer(windows.wait_until(window, true) ? "shown" : "still hidden");
  }
  answer("unknown command");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<QList<int>>();
  Watcher watcher;
  Windows windows;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/StatusNotifierWatcher", &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties) ||
      !bus.registerService("org.kde.StatusNotifierWatcher")) {
    answer("no session bus");
    return 1;
  }
  answer("ready");
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[1024];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return QCoreApplication::quit();
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      run_command(watcher, windows, QString::fromStdString(pending.substr(0, end)));
      pending.erase(0, end + 1);
    }
  });
  return QCoreApplication::exec();
}

#include "tray_host.moc"
