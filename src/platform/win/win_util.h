#pragma once

// Small helpers that every Windows half of the platform layer shares: long paths, UTF-8 at
// the Win32 edge, and Win32 error codes told in the same terms as errno values.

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

namespace quillo {

// The path to hand to a Win32 call: an absolute path long enough to meet MAX_PATH gets the
// "\\?\" prefix ("\\?\UNC\" for \\server\share), normalised first since that prefix turns
// off the system's own normalisation; anything else comes back as it is.
std::filesystem::path long_path(const std::filesystem::path& path);

// The std::error_code of a Win32 error: the errno value for the causes callers tell apart
// (not found, access denied, in use, exists, disk full, not a folder, other volume, bad or
// too long name), else the Win32 code in std::system_category().
std::error_code win_error_code(DWORD error);

// The failure for a Win32 error: the same text and code as Status::from_errno for the
// errors that map to an errno value, else the system's message and the Win32 code; then
// `suffix` as it stands (": {path}").
Status win_failure(DWORD error, std::string_view suffix = {});

// UTF-8 to UTF-16 and back; a byte or unit that cannot be converted becomes U+FFFD.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

}  // namespace quillo
