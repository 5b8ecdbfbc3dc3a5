#include "platform/log_append.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/fs_ops.h"

namespace quillo::log_append {

Status make_folder(const std::filesystem::path& folder) { return create_folders(folder); }

std::optional<std::uintmax_t> regular_size(const std::filesystem::path& log) {
  // lstat: a link at the log's name is never followed, neither here nor by the append,
  // which refuses it.
  struct stat st;
  if (::lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(st.st_size);
}

Status rotate(const std::filesystem::path& log, const std::filesystem::path& older) {
  if (std::rename(log.c_str(), older.c_str()) != 0) return Status::from_errno(errno);
  return {};
}

Status append(const std::filesystem::path& log, std::string_view lines) {
  return append_line_to_file(log, lines);
}

}  // namespace quillo::log_append
