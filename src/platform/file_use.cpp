/*
 * Finds out which files running processes use by walking a /proc tree, and reads the standing of a
 * single file. For each process it takes the program, then the mapped files, then the open
 * descriptors, and records every hit under the file's device and inode. Mapped files are also
 * remembered by path. Whatever cannot be read or has vanished is mostly skipped, so the result is
 * a picture gathered over time and not one consistent moment.
 */
#include "platform/file_use.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

namespace quillo {

namespace {

bool is_number(std::string_view name) {
  // Only the numbered folders of /proc are processes; this leaves out entries such as "self",
  // which would repeat one of them.
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The regular file the path leads to.
std::optional<FolderId> identity_of(const std::filesystem::path& path) {
  struct stat info;
  // stat follows links on purpose: the exe and fd entries in /proc are links to the file in use.
  // Sockets, pipes and devices drop out here.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FolderId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// "flags:\t0100002" of /proc/PID/fdinfo/N, in octal.
std::optional<int> open_flags(const std::filesystem::path& fdinfo) {
  std::ifstream in(fdinfo);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("flags:")) continue;
    std::string_view value = std::string_view(line).substr(6);
    while (!value.empty() && (value.front() == '\t' || value.front() == ' '))
      value.remove_prefix(1);
    int flags = 0;
    // Base 8 matters for the access mode: octal 0100002 has 2 in its lowest bits, which is O_RDWR.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), flags, 8);
    if (error != std::errc{}) return std::nullopt;
    return flags;
  }
  return std::nullopt;
}

// One line of /proc/PID/maps: "start-end perms offset major:minor inode   path".
struct MappedFile {
  FolderId id;
  std::string path;
};
std::optional<MappedFile> mapped_file(std::string_view line) {
  std::size_t at = 0;
  // Each call skips the spaces and returns the next word, moving the shared position on, so the
  // calls must follow the order of the columns.
  auto next_field = [&]() -> std::string_view {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    return line.substr(start, at - start);
  };
  next_field();  // addresses
  next_field();  // permissions
  next_field();  // offset
  const std::string_view device = next_field();
  const std::string_view inode_text = next_field();
  const std::size_t colon = device.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned major_number = 0, minor_number = 0;
  std::uint64_t inode = 0;
  // The device numbers are hexadecimal and the inode is decimal: "08:02 1234" gives major 8, minor
  // 2, inode 1234. Inode 0 marks memory with no file behind it.
  if (std::from_chars(device.data(), device.data() + colon, major_number, 16).ec != std::errc{} ||
      std::from_chars(device.data() + colon + 1, device.data() + device.size(), minor_number, 16)
              .ec != std::errc{} ||
      std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode).ec !=
          std::errc{} ||
      inode == 0) {
    return std::nullopt;
  }
  while (at < line.size() && line[at] == ' ') ++at;
  // The path is the whole rest of the line, not one more word, so spaces inside it survive.
  std::string path(line.substr(at));
  // The kernel appends this ten-character mark when the file was unlinked while mapped; without it
  // the path is the one the file had.
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  // makedev packs the two numbers into the form st_dev has, so this identity can be compared with
  // one from stat.
  return MappedFile{{static_cast<std::uint64_t>(makedev(major_number, minor_number)), inode},
                    std::move(path)};
}

}  // namespace

std::optional<FileUse> detail::probe_file_use(const std::filesystem::path&) {
  return std::nullopt;  // /proc has told it all
}

Result<std::optional<FileStanding>> file_standing(const std::filesystem::path& path) {
  struct stat info;
  // lstat judges a link as itself, so a link to a regular file is not regular here.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStanding>{};
    return Result<std::optional<FileStanding>>::failure(Status::from_errno(errno));
  }
  FileStanding standing;
  standing.regular = S_ISREG(info.st_mode);
  standing.owned_by_user = info.st_uid == ::geteuid();
  standing.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  standing.size = static_cast<std::uint64_t>(info.st_size);
  return std::optional<FileStanding>{standing};
}

FilesInUse FilesInUse::read_now(const std::filesystem::path& proc_root) {
  FilesInUse files;
  std::error_code error;
  // An error ends the walk without a failure: the caller gets what was gathered so far, or an
  // empty set when the root cannot be opened.
  for (std::filesystem::directory_iterator process(proc_root, error), end; !error && process != end;
       process.increment(error)) {
    const std::string pid = process->path().filename().string();
    if (!is_number(pid)) continue;
    const std::filesystem::path folder = process->path();
    if (const auto program = identity_of(folder / "exe")) files.note(*program, FileUse::running);
    {
      // If maps cannot be opened, the loop reads no line and the process adds no mapped files.
      std::ifstream maps(folder / "maps");
      std::string line;
      while (std::getline(maps, line)) {
        if (auto mapped = mapped_file(line)) {
          files.note(mapped->id, FileUse::mapped);
          // Names such as "[heap]" are no paths; only absolute ones are kept.
          if (!mapped->path.empty() && mapped->path.front() == '/') {
            files.mapped_paths_.insert(std::move(mapped->path));
          }
        }
      }
    }
    // A separate error code, so that an unreadable fd folder ends only this process's listing and
    // not the outer walk.
    std::error_code fd_error;
    for (std::filesystem::directory_iterator fd(folder / "fd", fd_error), fd_end;
         !fd_error && fd != fd_end; fd.increment(fd_error)) {
      const auto target = identity_of(fd->path());
      // The descriptor was closed meanwhile, cannot be followed, or leads to something other than
      // a regular file.
      if (!target) continue;
      const std::optional<int> flags = open_flags(folder / "fdinfo" / fd->path().filename());
      // An unreadable fdinfo counts as a writer: better left alone than taken from a writer.
      const bool writes = !flags || (*flags & O_ACCMODE) != O_RDONLY;
      files.note(*target, writes ? FileUse::writing : FileUse::reading);
    }
  }
  return files;
}

}  // namespace quillo
