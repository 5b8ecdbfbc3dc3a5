#pragma once

// What the Windows halves of autostart, trash, file locks and logs need beyond win_util.h:
// names past MAX_PATH, and regular files opened and read at an offset.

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

// The name to hand to a Win32 file call: an absolute path longer than MAX_PATH - 12 gets the
// "\\?\" prefix (made normal first, since the prefix turns the system's normalising off).
std::wstring api_path(const std::filesystem::path& path);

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
// Up to n bytes at the offset, read until they are all there: fewer only where the file ends.
Result<std::size_t> read_fully_at(HANDLE file, unsigned long long offset, void* into,
                                  std::size_t n);

}  // namespace quillo::win_files
