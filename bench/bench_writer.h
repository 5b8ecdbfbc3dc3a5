#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

// Writes all of `size` bytes, past interrupted and short writes.
inline bool write_whole(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A writer of RATE files a second, in a process of its own that is forked before the
// benchmark starts any thread, so that its work is not counted as the benchmark's. It waits
// for a byte on its control pipe, writes until the pipe closes and answers "FILES SECONDS"
// on its result pipe. Each file is created, written and closed; with `keep` above 0 only
// the newest `keep` files are left, and those are removed at the end too.
class RateWriter {
 public:
  using Namer = std::function<std::filesystem::path(long n)>;

  bool start(Namer name, int rate, long keep) {
    int control[2];
    int result[2];
    if (::pipe(control) != 0 || ::pipe(result) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::close(control[1]);
      ::close(result[0]);
      _exit(_run(name, rate, keep, control[0], result[1]));
    }
    ::close(control[0]);
    ::close(result[1]);
    control_ = control[1];
    result_ = result[0];
    return true;
  }

  void go() {
    if (pid_ > 0) (void)write_whole(control_, "g", 1);
  }

  // The files written and the rate they were written at.
  std::pair<long, double> finish() {
    if (pid_ <= 0) return {0, 0};
    ::close(control_);
    char text[64] = {};
    std::size_t got = 0;
    for (ssize_t n;
         got + 1 < sizeof text && (n = ::read(result_, text + got, sizeof text - 1 - got)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(result_);
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
    pid_ = -1;
    long files = 0;
    double seconds = 0;
    if (std::sscanf(text, "%ld %lf", &files, &seconds) != 2 || seconds <= 0) return {files, 0};
    return {files, static_cast<double>(files) / seconds};
  }

 private:
  static int _run(const Namer& name, int rate, long keep, int control, int result) {
    using Clock = std::chrono::steady_clock;
    char go = 0;
    if (::read(control, &go, 1) != 1) return 0;
    char content[256];
    std::memset(content, 'b', sizeof content);
    const auto started = Clock::now();
    long written = 0;
    for (;;) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
      for (const long due = static_cast<long>(elapsed * rate); written < due; ++written) {
        std::snprintf(content, sizeof content, "written file %ld\n", written);
        const int fd =
            ::open(name(written).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
          (void)write_whole(fd, content, sizeof content);
          ::close(fd);
        }
        if (keep > 0 && written >= keep) ::unlink(name(written - keep).c_str());
      }
      pollfd stop{control, POLLIN, 0};
      if (::poll(&stop, 1, 1) > 0) break;  // closed: the measurement is over
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (keep > 0) {
      for (long n = std::max(0L, written - keep); n < written; ++n) ::unlink(name(n).c_str());
    }
    const std::string answer = std::to_string(written) + " " + std::to_string(seconds) + "\n";
    (void)write_whole(result, answer.data(), answer.size());
    return 0;
  }

  pid_t pid_ = -1;
  int control_ = -1;
  int result_ = -1;
};
