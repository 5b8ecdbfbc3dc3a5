#pragma once

// One run of a child program with pipes on its standard streams, for the end-to-end tests.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillo::testing {

// A child started with exactly the given environment; killed when it is still running at the
// end. `unread`: its standard output is a pipe of one page that is never read.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               bool as_nobody = false, bool unread = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard output until it holds the text (at `from` or later) or the time is up.
  bool wait_for_output(const std::string& text,
                       std::chrono::seconds limit = std::chrono::seconds(60), std::size_t from = 0);
  void send_stdin(const std::string& text);
  void signal(int sig);
  bool running();
  // Waits for the exit and returns its status code (-1 when killed or too slow).
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(60));
  std::vector<std::string> lines() const;
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is available; false when both streams are closed.
  bool pump(int timeout_ms);

  bool unread_ = false;
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_, err_;
  bool out_closed_ = false, err_closed_ = false, exited_ = false;
};

// The program's environment with a sandboxed home: offscreen when `with_display`, else with
// no display at all; `extra` adds to it or replaces what it names.
std::map<std::string, std::string> program_environment(
    const std::filesystem::path& home, bool with_display,
    const std::map<std::string, std::string>& extra = {});

// One run of the program (QUILLO_BINARY of the test).
class Program : public ChildProcess {
 public:
  // `as_nobody`: the program runs as the unprivileged user nobody (the test must be root).
  // `unread`: its standard output is a pipe of one page that is never read, as a suspended
  // terminal or a stuck log collector leaves it.
  Program(const std::filesystem::path& home, bool with_display, bool as_nobody = false,
          bool unread = false, const std::map<std::string, std::string>& extra = {})
      : ChildProcess({QUILLO_BINARY}, program_environment(home, with_display, extra), as_nobody,
                     unread) {}
};

}  // namespace quillo::testing
