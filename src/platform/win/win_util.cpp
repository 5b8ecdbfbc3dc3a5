#include "platform/win/win_util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace quillo {
namespace {

// A folder's path must leave room for an 8.3 name (MAX_PATH - 12); one limit for all.
constexpr std::size_t long_path_length = MAX_PATH - 12;

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return 0;
  }
}

std::string system_message(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", size);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "Windows 错误 " + std::to_string(error);
  return narrow(text);
}

}  // namespace

std::filesystem::path long_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  if (text.size() < long_path_length) return path;
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return path;
  std::replace(text.begin(), text.end(), L'/', L'\\');
  // The root that ".." cannot climb above: "C:\" or "\\server\share\". Anything else
  // (relative, "C:x", "\x") depends on the working folder and is left to the system.
  std::wstring prefix;
  std::size_t rest = 0;
  if (text.size() >= 3 &&
      ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
      text[1] == L':' && text[2] == L'\\') {
    prefix = L"\\\\?\\" + text.substr(0, 3);
    rest = 3;
  } else if (text.starts_with(L"\\\\") && text.size() > 2 && text[2] != L'\\') {
    const std::size_t server_end = text.find(L'\\', 2);
    const std::size_t share_end =
        server_end == text.npos ? text.npos : text.find(L'\\', server_end + 1);
    if (server_end == text.npos || share_end == server_end + 1) return path;
    rest = share_end == text.npos ? text.size() : share_end + 1;
    prefix = L"\\\\?\\UNC\\" + text.substr(2, rest - 2);
    if (prefix.back() != L'\\') prefix.push_back(L'\\');
  } else {
    return path;
  }
  // The prefix turns off the system's own normalisation, so "." and ".." go here.
  std::vector<std::wstring_view> parts;
  const std::wstring_view tail = std::wstring_view(text).substr(rest);
  for (std::size_t start = 0; start <= tail.size();) {
    std::size_t end = tail.find(L'\\', start);
    if (end == tail.npos) end = tail.size();
    const std::wstring_view part = tail.substr(start, end - start);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) prefix.push_back(L'\\');
    prefix.append(parts[i]);
  }
  return std::filesystem::path(std::move(prefix));
}

std::error_code win_error_code(DWORD error) {
  if (const int e = errno_of(error)) return std::error_code(e, std::generic_category());
  return std::error_code(static_cast<int>(error), std::system_category());
}

Status win_failure(DWORD error, std::string_view suffix) {
  if (const int e = errno_of(error)) return Status::from_errno(e, suffix);
  return Status::failure(system_message(error).append(suffix),
                         std::error_code(static_cast<int>(error), std::system_category()));
}

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  if (utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
  return text;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  if (text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace quillo
