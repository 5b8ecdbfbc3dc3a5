/*
 * Holds the conversions between the program's terms and those of Win32: text encodings, file
 * names, error numbers and file times. open_entry passes its name through long_path, and
 * win_failure lets win_error_code decide whether a failure is worded from an errno value or from
 * the system's own message. The functions keep no state between calls.
 */
#include "platform/win/win_util.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <vector>

namespace quillo {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures and the second fills. The length is passed explicitly, so the
  // text needs no closing null and none is counted in the result.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring long_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  const bool rooted = (text.size() >= 3 && std::iswalpha(text[0]) && text[1] == L':' &&
                       (text[2] == L'\\' || text[2] == L'/')) ||
                      text.starts_with(L"\\\\") || text.starts_with(L"//");
  if (!rooted) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    // When no absolute form can be found, the name goes back as it was given and the file call
    // reports the error.
    if (ec || !full.is_absolute()) return text;
    text = full.native();
  }
  std::replace(text.begin(), text.end(), L'/', L'\\');
  // The root that ".." cannot climb above: "C:\" or "\\server\share\". (mingw's
  // std::filesystem knows no UNC roots, so the names are taken apart here.)
  std::wstring prefix;
  // Index in text where the parts that may be normalised begin; what stands before it is the root.
  std::size_t rest = 0;
  if (text.size() >= 3 && std::iswalpha(text[0]) && text[1] == L':' && text[2] == L'\\') {
    prefix = L"\\\\?\\" + text.substr(0, 3);
    rest = 3;
  } else if (text.starts_with(L"\\\\") && text.size() > 2 && text[2] != L'\\') {
    const std::size_t server_end = text.find(L'\\', 2);
    const std::size_t share_end =
        server_end == text.npos ? text.npos : text.find(L'\\', server_end + 1);
    // A UNC name without a share, or with an empty one, has no root to build on and gets no
    // prefix.
    if (server_end == text.npos || share_end == server_end + 1) return text;
    // For \\srv\share\a the separators are at 5 and 11, so rest is 12 and the prefix becomes
    // \\?\UNC\srv\share\. Without anything after the share, the closing backslash is added below.
    rest = share_end == text.npos ? text.size() : share_end + 1;
    prefix = L"\\\\?\\UNC\\" + text.substr(2, rest - 2);
    if (prefix.back() != L'\\') prefix.push_back(L'\\');
  } else {
    return text;  // "C:x" or "\x" depend on the working folder: left to the system
  }
  // The prefix turns off the system's own normalisation, so "." and ".." go here.
  std::vector<std::wstring_view> parts;
  // The parts are views into text, which must stay unchanged until they are joined.
  const std::wstring_view tail = std::wstring_view(text).substr(rest);
  for (std::size_t start = 0; start <= tail.size();) {
    std::size_t end = tail.find(L'\\', start);
    if (end == tail.npos) end = tail.size();
    const std::wstring_view part = tail.substr(start, end - start);
    if (part == L"..") {
      // At the root ".." is dropped: C:\..\x gives \\?\C:\x, while C:\a\.\b\..\c gives \\?\C:\a\c.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The root already ends in a backslash, so separators go between parts only. A trailing one in
    // the input disappears.
    if (i > 0) prefix.push_back(L'\\');
    prefix.append(parts[i]);
  }
  return prefix;
}

// The category of the result matters as much as its value: win_failure reads it to choose the
// wording. Several Win32 errors share one errno value, so a caller that must tell them apart needs
// the original number.
std::error_code win_error_code(DWORD error) {
  int e = 0;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      e = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      e = EACCES;
      break;
    case ERROR_WRITE_PROTECT:
      e = EROFS;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      e = EBUSY;
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      e = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      e = ENOSPC;
      break;
    case ERROR_DIRECTORY:
      e = ENOTDIR;
      break;
    case ERROR_DIR_NOT_EMPTY:
      e = ENOTEMPTY;
      break;
    case ERROR_NOT_SAME_DEVICE:
      e = EXDEV;
      break;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      e = EINVAL;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      e = ENAMETOOLONG;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      e = ENOMEM;
      break;
    case ERROR_CANT_RESOLVE_FILENAME:
      e = ELOOP;
      break;
    default:
      return {static_cast<int>(error), std::system_category()};
  }
  return {e, std::generic_category()};
}

namespace {

// The system's text for an error, or "Windows 错误 N" when it has none.
std::string system_message(DWORD error) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, hence the address of the pointer as argument and the
  // LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments
  // are given for them.
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", size);
  if (buffer) LocalFree(buffer);
  // System messages usually end in a full stop and a line break, which would stand before the
  // suffix that win_failure appends.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "Windows 错误 " + std::to_string(error);
  return narrow(text);
}

}  // namespace

Status win_failure(DWORD error, std::string_view suffix) {
  const std::error_code code = win_error_code(error);
  if (code.category() == std::generic_category()) return Status::from_errno(code.value(), suffix);
  return Status::failure(system_message(error).append(suffix), code);
}

UniqueHandle open_entry(const std::filesystem::path& path, DWORD access, bool follow_link,
                        DWORD creation, DWORD share) {
  // Without backup semantics CreateFileW refuses to open a folder.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_link) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return UniqueHandle(
      CreateFileW(long_path(path).c_str(), access, share, nullptr, creation, flags, nullptr));
}

std::int64_t file_time_ticks(const FILETIME& time) {
  // The high half is widened before the shift; shifted as a DWORD it would lose its bits.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

double epoch_seconds(const FILETIME& time) {
  constexpr std::int64_t TICKS_1601_TO_1970 = 116444736000000000LL;
  // The difference is taken in integers, before the double can round it. 116444736010000000 ticks
  // leave 10000000, which is 1.0 second; earlier times than 1970 come out negative.
  return static_cast<double>(file_time_ticks(time) - TICKS_1601_TO_1970) / 1e7;
}

// Other reparse points answer false, so the tree removal enters such a folder and empties it like
// a plain one.
bool is_link_tag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

}  // namespace quillo
