#pragma once

// What the Windows half of the platform layer shares: text conversion, long path names and
// the meaning of Win32 error numbers.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace quillo {

// UTF-8 to UTF-16 and back; bytes that are not valid UTF-8 become U+FFFD.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

// The name to hand to Win32 file calls: absolute and normal with the "\\?\" prefix, so a
// path longer than MAX_PATH is reached and a name ending in a dot or blank is kept as it
// is. A relative path is taken from the working folder.
std::wstring long_path(const std::filesystem::path& path);

// The errno-style code of a Win32 error where one names it (ERROR_FILE_NOT_FOUND is
// no_such_file_or_directory...), else the system's own code.
std::error_code win_error_code(DWORD error);

// A failure from a Win32 error: the same text as Status::from_errno for the errors that an
// errno value names, so messages read alike on both platforms.
Status win_failure(DWORD error, std::string_view suffix = {});

// A handle closed when the object goes.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Opens a file or folder by name for `access`, sharing it fully; with `follow_link` false
// a reparse point at the name is opened itself, never what it leads to.
UniqueHandle open_entry(const std::filesystem::path& path, DWORD access, bool follow_link,
                        DWORD creation = OPEN_EXISTING,
                        DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);

// Seconds since 1970 of a FILETIME, and its count of 100 ns since 1601.
double epoch_seconds(const FILETIME& time);
std::int64_t file_time_ticks(const FILETIME& time);

// Whether the reparse point with this tag is a link (a symbolic link or a junction), which
// is never followed.
bool is_link_tag(DWORD tag);

}  // namespace quillo
