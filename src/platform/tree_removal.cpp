#include "platform/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs_ops.h"

namespace quillo {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class Removal {
 public:
  Status status() const { return first_error_.empty() ? Status{} : Status::failure(first_error_); }

  void note(int error_number, const std::filesystem::path& path) {
    if (first_error_.empty()) first_error_ = errno_text(error_number) + ": " + path.string();
  }

  // Removes the entries of the folder open as fd (ownership passes here).
  void empty_folder(int fd, const std::filesystem::path& folder) {
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
      note(errno, folder);
      ::close(fd);
      return;
    }
    // The names first: removing while reading could make the listing skip entries.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
    for (const std::string& name : names) remove_entry(::dirfd(dir.get()), name, folder / name);
  }

 private:
  void remove_entry(int parent_fd, const std::string& name, const std::filesystem::path& path) {
    struct stat st;
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(errno, path);
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::openat(parent_fd, name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        note(errno, path);
        return;
      }
      empty_folder(fd, path);
      if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        note(errno, path);
      }
      return;
    }
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) note(errno, path);
  }

  std::string first_error_;
};

}  // namespace

Status remove_contents_of(const std::filesystem::path& folder, bool follow_folder_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
  if (!follow_folder_link) flags |= O_NOFOLLOW;
  const int fd = ::open(folder.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return Status::failure(errno_text(errno) + ": " + folder.string());
  }
  Removal removal;
  try {
    removal.empty_folder(fd, folder);
  } catch (const std::bad_alloc&) {
    return Status::failure("内存不足");
  }
  return removal.status();
}

}  // namespace quillo
