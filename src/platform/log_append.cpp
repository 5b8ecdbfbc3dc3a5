#include "platform/log_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/fs_ops.h"

namespace quillo::log_append {

std::optional<Entry> regular_entry(const std::filesystem::path& log) {
  // lstat: a link at the log's name is never followed, neither here nor by the opening,
  // which refuses it.
  struct stat st;
  if (::lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Entry{{st.st_dev, st.st_ino}, static_cast<std::uintmax_t>(st.st_size)};
}

Status make_folder(const std::filesystem::path& folder) { return create_folders(folder); }

Status rotate(const std::filesystem::path& log, const std::filesystem::path& older) {
  if (std::rename(log.c_str(), older.c_str()) != 0) return Status::from_errno(errno);
  return {};
}

Result<OpenLog> open(const std::filesystem::path& log) {
  // Read access is for the look at the last byte; a log the owner may only write is
  // appended to without it.
  int access = O_RDWR;
  Result<UniqueFd> opened = open_regular_file(log, access | O_APPEND);
  if (opened.is(std::errc::permission_denied)) {
    access = O_WRONLY;
    opened = open_regular_file(log, access | O_APPEND);
  }
  bool made = false;
  for (int tries = 0; opened.is(std::errc::no_such_file_or_directory) && tries < 10; ++tries) {
    opened = open_regular_file(log, access | O_APPEND | O_CREAT | O_EXCL, 0644);
    if (opened) {
      made = true;
    } else if (opened.is(std::errc::file_exists)) {
      opened = open_regular_file(log, access | O_APPEND);  // made by someone else meanwhile
    }
  }
  if (!opened) return Result<OpenLog>::failure(opened.status());
  OpenLog result;
  result.handle = std::move(opened).value();
  struct stat st;
  if (::fstat(result.handle.get(), &st) != 0) return Result<OpenLog>::from_errno(errno);
  result.id = {st.st_dev, st.st_ino};
  result.size = static_cast<std::uintmax_t>(st.st_size);
  result.readable = access == O_RDWR;
  result.made = made;
  return result;
}

Status append(const std::filesystem::path& log, OpenLog& open, std::string_view lines,
              std::uintmax_t size) {
  const int out = open.handle.get();
  const auto at = static_cast<off_t>(size);
  std::string ended;
  std::string_view data = lines;
  if (size > 0 && open.readable && open.ends_whole_at != size) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(out, &last, 1, at - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Status::from_errno(errno);
    if (n == 1 && last != '\n') {
      ended.reserve(lines.size() + 1);
      ended.append("\n").append(lines);
      data = ended;
    }
  }
  // Whether the log ended whole at `size`: then, cut back there, it still does.
  const bool whole_before =
      data.data() == lines.data() && (size == 0 || open.readable || open.ends_whole_at == size);
  std::size_t written = 0;
  if (const int err = write_all(out, data, &written); err != 0) {
    // A log this opening made goes again while nobody else has written to it.
    if (open.made && size == 0) {
      ::unlink(log.c_str());
      open.handle.reset();
    } else if (written == 0 || ::ftruncate(out, at) == 0) {
      open.ends_whole_at = whole_before ? std::optional<std::uintmax_t>(size) : std::nullopt;
    } else {
      open.ends_whole_at.reset();  // nothing more can be done; the write's error is the one said
    }
    return Status::from_errno(err);
  }
  open.made = false;
  open.ends_whole_at.reset();
  if (!data.empty() && data.back() == '\n') open.ends_whole_at = size + data.size();
  return {};
}

}  // namespace quillo::log_append
