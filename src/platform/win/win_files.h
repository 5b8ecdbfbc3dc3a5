#pragma once

// What the Windows halves of autostart, trash, file locks and logs need from Win32: UTF-8 at
// the edge, long paths, and Win32 errors told in the errno terms that callers test.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"
#include "platform/win/win_util.h"

namespace quillo::win_files {

// UTF-8 to UTF-16 and back; what cannot be converted becomes U+FFFD.
inline std::wstring to_wide(std::string_view utf8) { return wide(utf8); }
inline std::string to_utf8(std::wstring_view text) { return narrow(text); }

// The name to hand to a Win32 file call: an absolute path longer than MAX_PATH - 12 gets the
// "\\?\" prefix (made normal first, since the prefix turns the system's normalising off).
std::wstring api_path(const std::filesystem::path& path);

// ENOENT, EACCES, EBUSY, EEXIST, ENOSPC, ENOTDIR or EXDEV in the generic category for the
// Win32 errors that mean them, else the Win32 code in the system category.
inline std::error_code error_code_of(DWORD error) { return win_error_code(error); }

// The failure for a Win32 error: for the mapped errors the same text and code as
// Status::from_errno, else the system's message; then `suffix` as it stands.
inline Status failure_of(DWORD error, std::string_view suffix = {}) {
  return win_failure(error, suffix);
}
inline Status last_failure(std::string_view suffix = {}) {
  return failure_of(::GetLastError(), suffix);
}

using quillo::UniqueHandle;

// Opens an existing regular file, or makes it with `disposition`, without following a
// reparse point at its name and without blocking on a device or pipe: a reparse point, a
// folder or anything but a disk file is refused (QuilloError::not_regular_file). `made` tells
// whether this opening created the file.
Result<UniqueHandle> open_regular(const std::filesystem::path& path, DWORD access,
                                  DWORD disposition = OPEN_EXISTING,
                                  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  bool* made = nullptr);

// Reads up to n bytes at the offset; the count read (0 at the end), or -1 with the error set.
long long read_at(HANDLE file, unsigned long long offset, void* into, std::size_t n);

}  // namespace quillo::win_files
