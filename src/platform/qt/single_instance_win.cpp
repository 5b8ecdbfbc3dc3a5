#include <windows.h>

#include <sddl.h>  // needs windows.h first

#include <QLocalServer>
#include <QLocalSocket>

#include <vector>

#include "platform/qt/instance_channel.h"
#include "platform/win/win_util.h"

namespace quillo::instance_channel {
namespace {

// The user a process runs as, as its token's SID; empty when it cannot be read.
std::vector<BYTE> process_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return {};
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const DWORD length = ::GetLengthSid(user->User.Sid);
  const auto* bytes = static_cast<const BYTE*>(user->User.Sid);
  return std::vector<BYTE>(bytes, bytes + length);
}

const std::vector<BYTE>& own_user() {
  static const std::vector<BYTE> user = process_user(::GetCurrentProcess());
  return user;
}

// The pipe's name is open to anybody who can name it: the process at its other end must
// run as this user (a server squatting on the name, or a client of another session).
bool process_is_this_user(ULONG process_id) {
  if (process_id == 0) return false;
  const UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process_id)));
  if (!process.valid()) return false;
  const std::vector<BYTE> user = process_user(process.get());
  return !user.empty() && user == own_user();
}

HANDLE pipe_of(const QLocalSocket& socket) {
  return reinterpret_cast<HANDLE>(socket.socketDescriptor());
}

}  // namespace

std::string user_tag() {
  const std::vector<BYTE>& user = own_user();
  if (user.empty()) return "unknown";
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<BYTE*>(user.data()), &text)) return "unknown";
  std::string tag = narrow(text);
  ::LocalFree(text);
  return tag;
}

std::string process_id() { return std::to_string(::GetCurrentProcessId()); }

// Only this user may open the pipe (its access list), and the server checks the client too.
void prepare(QLocalServer& server) { server.setSocketOptions(QLocalServer::UserAccessOption); }
void prepare(QLocalSocket&) {}

bool server_is_this_user(const QLocalSocket& socket) {
  ULONG id = 0;
  return ::GetNamedPipeServerProcessId(pipe_of(socket), &id) && process_is_this_user(id);
}

bool client_is_this_user(const QLocalSocket& socket) {
  ULONG id = 0;
  return ::GetNamedPipeClientProcessId(pipe_of(socket), &id) && process_is_this_user(id);
}

}  // namespace quillo::instance_channel
