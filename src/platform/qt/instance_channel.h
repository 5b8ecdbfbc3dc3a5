#pragma once

#include <string>

class QLocalServer;
class QLocalSocket;

// The system's half of the channel on which a later start asks the running program to show
// its console: how the channel is named and opened, and who may speak on it.
namespace quillo::instance_channel {

// Names the user in the channel's name: the user id on Linux, the account's SID on Windows.
std::string user_tag();
// The process id written into the lock file, for the curious reader.
std::string process_id();

void prepare(QLocalServer& server);
void prepare(QLocalSocket& socket);

// True when the program at the other end of a connected socket runs as this user.
bool server_is_this_user(const QLocalSocket& socket);
bool client_is_this_user(const QLocalSocket& socket);

}  // namespace quillo::instance_channel
