#pragma once

#include <QObject>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_lock.h"

class QLocalServer;
class QLocalSocket;

namespace quillo {

// A later start sends its one short line at once. A connection that has sent no whole line
// within the wait is dropped, one that sends more than the limit at once, and past the cap
// of open connections new ones are refused: silent clients cannot pile up descriptors.
inline constexpr std::chrono::milliseconds INSTANCE_REQUEST_WAIT{1000};
inline constexpr std::size_t INSTANCE_REQUEST_LIMIT = 64;  // bytes
inline constexpr std::size_t INSTANCE_CONNECTION_LIMIT = 32;

// One running program per user and data folder: a lock file in the data folder, held while
// the program runs (the kernel frees it when the process ends, a crash included), and a
// local socket on which the running program takes the request to show its console.
class SingleInstance : public QObject {
 public:
  enum class Outcome {
    first,        // this process runs the program
    shown,        // another one runs it and showed its console
    unreachable,  // another one holds the lock but did not answer
  };

  // A connection that has sent no whole request within `request_wait` is dropped.
  explicit SingleInstance(std::filesystem::path data_folder,
                          std::chrono::milliseconds request_wait = INSTANCE_REQUEST_WAIT);
  ~SingleInstance() override;

  // Takes the lock, or asks the process holding it to show its console; waits up to
  // `patience` for a program that is still starting. Lines for the console go to `note`.
  Outcome claim(std::chrono::milliseconds patience, const std::function<void(std::string)>& note);
  // Takes the requests of later starts; `show` runs on the UI thread for each. False when
  // the socket cannot be opened.
  bool listen(std::function<void()> show);

  // The connections of later starts taken and not yet answered or dropped.
  std::size_t open_connections() const;

  // The socket name for a data folder: per user, in the abstract namespace.
  static std::string channel_name(const std::filesystem::path& data_folder);
  // Asks the program on that channel to show its console; true once it says it did.
  static bool ask_to_show(const std::string& channel, std::chrono::milliseconds timeout);

 private:
  // Takes one connection of a later start, or drops it.
  void _take_connection(QLocalSocket* socket);

  std::filesystem::path data_folder_;
  std::filesystem::path lock_file_;
  std::chrono::milliseconds request_wait_;
  std::optional<FileLock> lock_;
  QLocalServer* server_ = nullptr;
  std::function<void()> show_;
};

inline constexpr const char* INSTANCE_LOCK_NAME = "quillo.lock";

}  // namespace quillo
