/*
 * Starts a program with pipes on its three standard streams, then lets a test follow its output,
 * write to it, signal it and wait for its end. Output is read only in pump(), which
 * wait_for_output(), running() and wait_exit() call, so out(), err() and lines() show just what
 * those calls have fetched so far. wait_exit() sets exited_ once it has collected the child, and
 * the destructor then leaves the process id alone.
 */
#include "support/program_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace quillo::testing {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> program_environment(const ProgramStart& start) {
  const std::filesystem::path& home = start.home;
  std::map<std::string, std::string> env = {{"HOME", home.string()},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"XDG_RUNTIME_DIR", home.string()},
                                            {"XDG_CONFIG_HOME", (home / ".config").string()},
                                            {"XDG_DATA_HOME", (home / ".local/share").string()},
                                            {"LANG", "C.UTF-8"}};
  // The child inherits nothing by itself, so the sanitizer options of the test run have to be
  // copied over; unset ones stay unset.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = getenv(keep)) env[keep] = v;
  }
  if (start.with_display) env["QT_QPA_PLATFORM"] = "offscreen";
  // Applied last, so a test's value replaces a default of the same name.
  for (const auto& [k, v] : start.environment) env[k] = v;
  return env;
}

ProgramProcess::ProgramProcess(const ProgramStart& start)
    : ProgramProcess({start.binary.string()}, program_environment(start), start.as_nobody,
                     start.unread) {}

ProgramProcess::ProgramProcess(const std::vector<std::string>& argv_text,
                               const std::map<std::string, std::string>& env, bool as_nobody,
                               bool unread)
    : unread_(unread) {
  int in[2], out[2], err[2];
  // With O_CLOEXEC the pipe ends vanish at the exec, while the copies dup2 makes on 0, 1 and 2
  // stay open. Otherwise the child would hold the write end of its own input and never see it end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
  if (unread) fcntl(out[1], F_SETPIPE_SZ, 4096);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<std::string> args = argv_text;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The groups must go before the user: after setuid the process has no right to change them.
    // 126 tells this failure from a failed exec, which gives 127.
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(126);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops the child's ends; while it held a write end itself, reading would never reach
  // the end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  stderr_ = err[0];
}

ProgramProcess::~ProgramProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {stdin_, stdout_, stderr_}) close(fd);
}

bool ProgramProcess::wait_for_output(const std::string& text, std::chrono::seconds limit,
                                     std::size_t from) {
  const auto end = Clock::now() + limit;
  while (out_.find(text, from) == std::string::npos) {
    // When time is up or the streams have closed, the text is looked for once more, since the last
    // pump() may have brought it.
    if (Clock::now() > end || !pump(100)) return out_.find(text, from) != std::string::npos;
  }
  return true;
}

bool ProgramProcess::send_stdin(const std::string& text) {
  return write(stdin_, text.data(), text.size()) >= 0;
}

void ProgramProcess::signal(int sig) { kill(pid_, sig); }

bool ProgramProcess::running() {
  pump(0);
  return !exited_ && waitpid(pid_, nullptr, WNOHANG) == 0;
}

int ProgramProcess::wait_exit(std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // Emptying the pipes while waiting matters: a child blocked on a full pipe would never exit.
    pump(50);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // Output written just before the exit may still lie in the pipes, so it is read until they
      // close.
      while (pump(0)) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  return -1;
}

std::vector<std::string> ProgramProcess::lines() const {
  std::vector<std::string> result;
  // Text after the last line break is left out: "a\nb" gives only "a".
  for (std::size_t s = 0, e; (e = out_.find('\n', s)) != std::string::npos; s = e + 1) {
    result.push_back(out_.substr(s, e - s));
  }
  return result;
}

bool ProgramProcess::pump(int timeout_ms) {
  // poll() skips a negative descriptor, which is how an unread standard output is left to fill up.
  pollfd fds[2] = {{unread_ ? -1 : stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return !(out_closed_ && err_closed_);
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // A closed pipe may report POLLHUP alone; the read then returns 0 and marks the stream closed.
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else {
      (i == 0 ? out_closed_ : err_closed_) = true;
    }
  }
  return !((out_closed_ || unread_) && err_closed_);
}

}  // namespace quillo::testing
