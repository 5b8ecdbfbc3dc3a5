/*
 * Ties the channel to one user: the user id goes into its name, and the kernel's record of the
 * peer's credentials is compared with this process's own user id.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/qt/instance_channel.h"

namespace quillo::instance_channel {
namespace {

// The channel's name is public in the abstract namespace, so who speaks on it is checked.
bool peer_is_this_user(const QLocalSocket& socket) {
  // The descriptor is -1 on a socket that is not open, which counts as a stranger.
  const qintptr descriptor = socket.socketDescriptor();
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  return descriptor >= 0 &&
         ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) ==
             0 &&
         credentials.uid == ::getuid();
}

}  // namespace

std::string user_tag() { return std::to_string(::getuid()); }
std::string process_id() { return std::to_string(::getpid()); }

// Server and client must set the same option, or they would look for the name in different
// namespaces.
void prepare(QLocalServer& server) {
  server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
}
void prepare(QLocalSocket& socket) {
  socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
}

bool server_is_this_user(const QLocalSocket& socket) { return peer_is_this_user(socket); }
bool client_is_this_user(const QLocalSocket& socket) { return peer_is_this_user(socket); }

}  // namespace quillo::instance_channel
