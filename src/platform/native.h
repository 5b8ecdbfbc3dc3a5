#pragma once

// The few types whose shape differs between the platforms: how a folder that stays open
// is held, how names are spelled, and how a file is known by identity.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace quillo {

// A name as the platform spells it: bytes on Linux, UTF-16 on Windows.
using NativeChar = std::filesystem::path::value_type;

// A file or folder by identity: (device, inode) on Linux, (volume serial, file index) on
// Windows.
using FolderId = std::pair<std::uint64_t, std::uint64_t>;

// The characters that end a name in a path's text: Windows takes both slashes, while a
// Linux name may hold a backslash.
#ifdef _WIN32
inline constexpr std::string_view PATH_SEPARATORS = "\\/";
#else
inline constexpr std::string_view PATH_SEPARATORS = "/";
#endif

// UTF-8 text to a path and back. On Windows a path made from std::string would decode the
// bytes in the ANSI code page; these always mean UTF-8. A text that is not valid UTF-8
// throws std::filesystem::filesystem_error there, and passes through as bytes on Linux.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
#ifdef _WIN32
inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
#else
inline const std::string& utf8_text(const std::filesystem::path& path) { return path.native(); }
#endif

#ifdef _WIN32

// Windows reaches the entries of a folder through the folder's full path: a held folder is
// its path, with a handle that keeps it from being renamed or removed while it is held.
struct WinFolder {
  std::filesystem::path path;
  void* handle = nullptr;  // HANDLE, or null
};
using FolderHandle = const WinFolder*;
// A name given "at" this folder is a whole path.
inline constexpr FolderHandle CURRENT_FOLDER = nullptr;

class UniqueFolder {
 public:
  UniqueFolder() = default;
  explicit UniqueFolder(std::unique_ptr<WinFolder> folder) : folder_(std::move(folder)) {}
  ~UniqueFolder() { reset(); }
  UniqueFolder(UniqueFolder&& other) noexcept = default;
  UniqueFolder& operator=(UniqueFolder&& other) noexcept {
    if (this != &other) {
      reset();
      folder_ = std::move(other.folder_);
    }
    return *this;
  }
  UniqueFolder(const UniqueFolder&) = delete;
  UniqueFolder& operator=(const UniqueFolder&) = delete;

  FolderHandle get() const { return folder_.get(); }
  bool valid() const { return folder_ != nullptr; }
  void reset();

 private:
  std::unique_ptr<WinFolder> folder_;
};

#else

// An open file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now: 0, or the errno value of a close that failed (where a write may only then
  // report its failure).
  int close();

 private:
  int fd_ = -1;
};

// Linux holds a folder open as a descriptor and reaches its entries relative to it.
using FolderHandle = int;
inline constexpr FolderHandle CURRENT_FOLDER = AT_FDCWD;
using UniqueFolder = UniqueFd;

#endif

}  // namespace quillo
