#include "platform/qt/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <thread>

#include "platform/digest.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "platform/qt/instance_channel.h"

namespace quillo {
namespace {

constexpr char SHOW_REQUEST[] = "show\n";
constexpr char SHOWN_REPLY[] = "shown\n";

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path data_folder,
                               std::chrono::milliseconds request_wait)
    : data_folder_(std::move(data_folder)),
      lock_file_(data_folder_ / INSTANCE_LOCK_NAME),
      request_wait_(request_wait) {}

SingleInstance::~SingleInstance() = default;

std::size_t SingleInstance::open_connections() const {
  if (!server_) return 0;
  std::size_t open = 0;
  for (const QLocalSocket* socket : server_->findChildren<QLocalSocket*>()) {
    if (socket->state() != QLocalSocket::UnconnectedState) ++open;
  }
  return open;
}

std::string SingleInstance::channel_name(const std::filesystem::path& data_folder) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(data_folder, ec);
  if (ec) folder = data_folder;
  return "quillo-" + instance_channel::user_tag() + "-" + md5_hex(utf8_text(folder)).substr(0, 16);
}

bool SingleInstance::ask_to_show(const std::string& channel, std::chrono::milliseconds timeout) {
  QLocalSocket socket;
  instance_channel::prepare(socket);
  socket.connectToServer(QString::fromStdString(channel));
  const int wait = static_cast<int>(timeout.count());
  if (!socket.waitForConnected(wait)) return false;
  if (!instance_channel::server_is_this_user(socket)) return false;
  socket.write(SHOW_REQUEST);
  if (!socket.waitForBytesWritten(wait)) return false;
  QByteArray reply;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reply.contains('\n') && std::chrono::steady_clock::now() < deadline) {
    if (!socket.waitForReadyRead(wait)) break;
    reply += socket.readAll();
  }
  return reply == SHOWN_REPLY;
}

SingleInstance::Outcome SingleInstance::claim(std::chrono::milliseconds patience,
                                              const std::function<void(std::string)>& note) {
  const std::string channel = channel_name(data_folder_);
  if (Status made = create_folders(data_folder_); !made) {
    // The start goes on and meets the same failure where it matters.
    return Outcome::first;
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool set_aside = false;
  for (;;) {
    Result<std::optional<FileLock>> taken = FileLock::try_acquire(lock_file_);
    if (!taken) {
      // The lock cannot be used (a link, a FIFO or a folder at its name): a running program
      // still answers on the socket.
      if (ask_to_show(channel, std::chrono::milliseconds(500))) return Outcome::shown;
      // Once, out of the way, so that this start and the next ones can lock.
      if (!set_aside) {
        set_aside = true;
        if (const Result<std::filesystem::path> aside = move_aside_corrupt(lock_file_); aside) {
          note("⚠️ 实例锁文件 " + utf8_text(lock_file_) + " 不可用 (" + taken.error() +
               ")，已移到 " + utf8_text(aside.value()));
          continue;
        }
      }
      note("⚠️ 无法检查是否已有实例在运行: " + taken.error());
      return Outcome::first;
    }
    if (taken.value()) {
      if (!taken.value()->held()) {
        // A read-only data folder holds no lock; a program that answers is still found.
        if (ask_to_show(channel, std::chrono::milliseconds(500))) return Outcome::shown;
        return Outcome::first;
      }
      lock_ = std::move(*taken.value());
      lock_->write_note(instance_channel::process_id() + "\n");
      return Outcome::first;
    }
    if (ask_to_show(channel, std::chrono::milliseconds(1000))) return Outcome::shown;
    // Still starting (not listening yet), or just ending: try again until the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return Outcome::unreachable;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool SingleInstance::listen(std::function<void()> show) {
  show_ = std::move(show);
  server_ = new QLocalServer(this);
  instance_channel::prepare(*server_);
  if (!server_->listen(QString::fromStdString(channel_name(data_folder_)))) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) _take_connection(socket);
  });
  return true;
}

void SingleInstance::_take_connection(QLocalSocket* socket) {
  const auto drop = [socket] {
    socket->abort();
    socket->deleteLater();
  };
  // The new socket counts itself among the open ones.
  if (open_connections() > INSTANCE_CONNECTION_LIMIT ||
      !instance_channel::client_is_this_user(*socket)) {
    drop();
    return;
  }
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  // Bound to the socket: a connection answered and gone takes its timer with it.
  QTimer::singleShot(request_wait_, socket, drop);
  connect(socket, &QLocalSocket::readyRead, socket, [this, socket, drop] {
    if (socket->bytesAvailable() > static_cast<qint64>(INSTANCE_REQUEST_LIMIT)) {
      drop();
      return;
    }
    if (!socket->canReadLine()) return;
    const QPointer<QLocalSocket> alive(socket);
    if (socket->readLine() == SHOW_REQUEST && show_) show_();
    if (!alive) return;  // dropped by events the showing let through
    socket->write(SHOWN_REPLY);
    socket->flush();
    socket->disconnectFromServer();
  });
}

}  // namespace quillo
