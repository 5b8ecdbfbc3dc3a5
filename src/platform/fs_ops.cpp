#include "platform/fs_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace quillo {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of the data; the error number when that fails (ENOSPC for a write of nothing).
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string errno_text(int error_number) { return std::generic_category().message(error_number); }

bool path_exists(const std::filesystem::path& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) return Result<std::string>::failure(errno_text(errno));
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return Result<std::string>::failure(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return Result<std::string>::failure("不是普通文件");
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<std::string>::failure(errno_text(errno));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

Status create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Status::failure(ec.message());
  if (!is_folder(folder)) return Status::failure(errno_text(ENOTDIR));
  return {};
}

Status copy_file_to_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  Result<std::string> data = read_file_bytes(from);
  if (!data) return Status::failure(data.error());
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) return Status::failure(errno_text(errno));
  if (const int err = write_all(out.fd, data.value()); err != 0) {
    ::unlink(to.c_str());
    return Status::failure(errno_text(err));
  }
  if (::fsync(out.fd) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return Status::failure(errno_text(err));
  }
  return {};
}

Status append_to_file(const std::filesystem::path& path, std::string_view data) {
  constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
  // Whether this call made the file: a file made for a write that then failed goes again,
  // so a failed first record leaves no empty file behind.
  bool created = false;
  Fd out{::open(path.c_str(), flags)};
  for (int tries = 0; out.fd < 0 && errno == ENOENT && tries < 10; ++tries) {
    out.fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (out.fd >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      out.fd = ::open(path.c_str(), flags);  // made by someone else meanwhile
    }
  }
  if (out.fd < 0) return Status::failure(errno_text(errno));
  struct stat st;
  if (::fstat(out.fd, &st) != 0) return Status::failure(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return Status::failure("不是普通文件");
  if (const int err = write_all(out.fd, data); err != 0) {
    // Cut a partial write back off, so the file never ends in half a record.
    if (::ftruncate(out.fd, st.st_size) != 0) {
      // Nothing more can be done; the error of the write is the one to report.
    }
    if (created) ::unlink(path.c_str());
    return Status::failure(errno_text(err));
  }
  return {};
}

FolderOpening open_folder_without_links(const std::filesystem::path& folder, bool make_missing) {
  FolderOpening opening;
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (!folder.is_absolute()) {
    opening.error = EINVAL;
    opening.at = folder;
    return opening;
  }
  UniqueFd current(::open("/", flags));
  std::filesystem::path reached = "/";
  if (!current.valid()) {
    opening.error = errno;
    opening.at = reached;
    return opening;
  }
  for (const std::filesystem::path& part : folder.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    reached /= part;
    if (name == "..") {
      // A path that climbs cannot be checked component by component.
      opening.error = EINVAL;
      opening.at = reached;
      return opening;
    }
    int next = ::openat(current.get(), name.c_str(), flags);
    if (next < 0 && errno == ENOENT && make_missing) {
      if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        opening.error = errno;
        opening.at = reached;
        return opening;
      }
      next = ::openat(current.get(), name.c_str(), flags);
    }
    if (next < 0) {
      opening.error = errno;
      opening.at = reached;
      return opening;
    }
    current.reset(next);
  }
  opening.folder = std::move(current);
  return opening;
}

}  // namespace quillo
