#include "platform/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fs_ops.h"

namespace quillo {
namespace {

// A UTF-8 check that takes the bytes in pieces, so a sequence may span two reads.
class Utf8Check {
 public:
  // The offset of the first byte that cannot be part of valid UTF-8, or n.
  std::size_t feed(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (need_ == 0) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
          std::uint64_t word;
          std::memcpy(&word, p + i, 8);
          if (word & 0x8080808080808080ULL) break;
          i += 8;
        }
        if (i == n) break;
        const unsigned char b = p[i++];
        if (b < 0x80) continue;
        lo_ = 0x80;
        hi_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
          need_ = 1;
        } else if (b == 0xE0) {
          need_ = 2, lo_ = 0xA0;
        } else if (b == 0xED) {
          need_ = 2, hi_ = 0x9F;
        } else if (b >= 0xE1 && b <= 0xEF) {
          need_ = 2;
        } else if (b == 0xF0) {
          need_ = 3, lo_ = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
          need_ = 3;
        } else if (b == 0xF4) {
          need_ = 3, hi_ = 0x8F;
        } else {
          return i - 1;
        }
        continue;
      }
      const unsigned char b = p[i++];
      if (b < lo_ || b > hi_) return i - 1;
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
    }
    return n;
  }
  bool complete() const { return need_ == 0; }

 private:
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<LogTail> not_utf8(std::uint64_t line) {
  return Result<LogTail>::failure("第 " + std::to_string(line) + " 行不是有效的 UTF-8 文本");
}

}  // namespace

Result<LogTail> read_log_tail(const std::filesystem::path& path, std::size_t keep) {
  Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) return Result<LogTail>::failure(errno_text(errno));
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return Result<LogTail>::failure(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return Result<LogTail>::failure("不是普通文件");

  // Where each line starts, for the last keep + 1 starts (the newest may be the end).
  std::vector<std::uint64_t> starts(keep + 1);
  std::uint64_t pushed = 0;
  const auto push_start = [&](std::uint64_t offset) { starts[pushed++ % starts.size()] = offset; };
  push_start(0);

  Utf8Check check;
  constexpr std::size_t BUFFER_BYTES = 1 << 20;
  const auto buffer_memory = std::make_unique_for_overwrite<unsigned char[]>(BUFFER_BYTES);
  unsigned char* const buffer = buffer_memory.get();
  std::uint64_t offset = 0;
  std::uint64_t newlines = 0;
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, BUFFER_BYTES);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result<LogTail>::failure(errno_text(errno));
    if (n == 0) break;
    const std::size_t got = static_cast<std::size_t>(n);
    if (const std::size_t bad = check.feed(buffer, got); bad != got) {
      // Name the line that holds the bad byte: count the line breaks before it.
      const auto* first = buffer;
      return not_utf8(newlines + 1 +
                      static_cast<std::uint64_t>(std::count(first, first + bad, '\n')));
    }
    const unsigned char* p = buffer;
    const unsigned char* end = p + got;
    while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      const auto* at = static_cast<const unsigned char*>(hit);
      ++newlines;
      push_start(offset + static_cast<std::uint64_t>(at - buffer) + 1);
      p = at + 1;
    }
    offset += got;
  }
  if (!check.complete()) return not_utf8(newlines + 1);

  // The newest start is the end of the file when the file ends with a line break.
  std::uint64_t valid = pushed;
  if (starts[(pushed - 1) % starts.size()] == offset) --valid;
  LogTail tail;
  tail.total_lines = valid;
  const std::uint64_t shown = std::min<std::uint64_t>(valid, keep);
  if (shown == 0) return tail;
  const std::uint64_t first = starts[(valid - shown) % starts.size()];
  tail.text.resize(static_cast<std::size_t>(offset - first));
  std::size_t done = 0;
  while (done < tail.text.size()) {
    const ssize_t n = ::pread(in.fd, tail.text.data() + done, tail.text.size() - done,
                              static_cast<off_t>(first + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result<LogTail>::failure(errno_text(errno));
    if (n == 0) {  // cut short meanwhile: show what is still there
      tail.text.resize(done);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return tail;
}

}  // namespace quillo
