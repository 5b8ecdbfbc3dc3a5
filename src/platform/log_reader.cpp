/*
 * Opens a log, reads blocks of it by position, and empties it. Reading keeps no position between
 * calls, and failures come back as results carrying errno.
 */
#include "platform/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs_ops.h"
#include "platform/log_tail.h"

namespace quillo {

Result<LogReader> LogReader::open(const std::filesystem::path& path) {
  using R = Result<LogReader>;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return R::from_errno(errno);
  struct stat st;
  // Asks the open descriptor, not the path, so the file checked is the one later read.
  if (::fstat(file.get(), &st) != 0) return R::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return R::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  return LogReader(std::move(file));
}

LogReader::LogReader(LogReader&& other) noexcept = default;
LogReader& LogReader::operator=(LogReader&& other) noexcept = default;
LogReader::~LogReader() = default;

Result<std::size_t> LogReader::read_at(std::uint64_t offset, char* into, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    // A short read continues where it stopped: with n = 10 and 4 bytes read, the next call asks
    // for 6 at offset + 4.
    const ssize_t r = ::pread(fd_.get(), into + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Result<std::size_t>::from_errno(errno);
    // End of file: the count so far is returned, 0 when the offset is at or past the end.
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

// The file half of the log page's "empty the log", beside the reading half.
Status empty_log_file(const std::filesystem::path& file) {
  const Result<UniqueFd> opened = open_regular_file(file, O_WRONLY);
  if (!opened) return opened.is(std::errc::no_such_file_or_directory) ? Status{} : opened.status();
  if (::ftruncate(opened.value().get(), 0) != 0) return Status::from_errno(errno);
  return {};
}

}  // namespace quillo
