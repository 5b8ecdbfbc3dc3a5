#pragma once

// One run of a real program of the build (quillo, quillo-scan) with pipes on its standard
// streams and a sandboxed home, as the whole-program tests start it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillo::testing {

struct ProgramStart {
  std::filesystem::path binary;
  // HOME, and below it XDG_RUNTIME_DIR, XDG_CONFIG_HOME and XDG_DATA_HOME.
  std::filesystem::path home;
  bool with_display = true;  // QT_QPA_PLATFORM=offscreen
  // Runs as the unprivileged user nobody (the test must be root).
  bool as_nobody = false;
  // Its standard output is a pipe of one page that is never read, as a suspended terminal
  // or a stuck log collector leaves it.
  bool unread = false;
  // Variables set besides (or instead of) the ones above, e.g. TZ.
  std::map<std::string, std::string> environment;
};

// The environment a program of the build is started with: the sandboxed home's variables,
// the sanitizers' options, the display, then `start.environment`.
std::map<std::string, std::string> program_environment(const ProgramStart& start);

class ProgramProcess {
 public:
  explicit ProgramProcess(const ProgramStart& start);
  // Any program (a display server, a session bus) with exactly this environment.
  ProgramProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment, bool as_nobody = false,
                 bool unread = false);
  // A program still running is killed.
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Reads standard output until it holds the text or the time is up.
  // Reads standard output until it holds the text (at `from` or later) or the time is up.
  bool wait_for_output(const std::string& text,
                       std::chrono::seconds limit = std::chrono::seconds(60), std::size_t from = 0);
  // False when its standard input is closed.
  bool send_stdin(const std::string& text);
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

}  // namespace quillo::testing
