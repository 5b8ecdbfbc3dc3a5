#include "platform/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "platform/fs_ops.h"

namespace quillo {
namespace {

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
  }
  return true;
}

// The entries of a folder held open; a folder that cannot be read gives none.
template <typename Each>
void each_entry(int parent, const char* name, Each&& each) {
  UniqueDir listing(
      open_listing(UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC))));
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (all_digits(entry->d_name)) each(::dirfd(listing.get()), entry->d_name);
  }
}

}  // namespace

OpenFiles OpenFiles::of_processes(const std::filesystem::path& proc_root) {
  std::set<FolderId> ids;
  // A process that ends meanwhile, or one of another user, just gives nothing.
  each_entry(AT_FDCWD, proc_root.c_str(), [&](int proc, const char* pid) {
    const std::string fds = std::string(pid) + "/fd";
    each_entry(proc, fds.c_str(), [&](int fd_folder, const char* fd) {
      struct stat st;
      // The entry is a link to what the descriptor holds: followed, it is that file.
      if (::fstatat(fd_folder, fd, &st, 0) == 0 && S_ISREG(st.st_mode)) {
        ids.insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
      }
    });
  });
  return OpenFiles(std::move(ids));
}

}  // namespace quillo
