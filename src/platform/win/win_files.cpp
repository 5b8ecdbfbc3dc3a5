#include "platform/win/win_files.h"

#include <cerrno>

#include "platform/fs_ops.h"

namespace quillo::win_files {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
  return text;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                        nullptr, nullptr);
  return utf8;
}

std::wstring api_path(const std::filesystem::path& path) {
  const std::wstring& name = path.native();
  const bool unc =
      name.starts_with(L"\\\\") && !name.starts_with(L"\\\\?\\") && !name.starts_with(L"\\\\.\\");
  if (name.size() <= MAX_PATH - 12 || !(unc || path.is_absolute()) ||
      name.starts_with(L"\\\\?\\")) {
    return name;
  }
  // Made normal without the leading "\\", which normalising would fold into one.
  if (unc) {
    return L"\\\\?\\UNC\\" +
           std::filesystem::path(name.substr(2)).lexically_normal().make_preferred().native();
  }
  return L"\\\\?\\" + path.lexically_normal().make_preferred().native();
}

std::error_code error_code_of(DWORD error) {
  const auto generic = [](int value) { return std::error_code(value, std::generic_category()); };
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return generic(ENOENT);
    case ERROR_ACCESS_DENIED:
      return generic(EACCES);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return generic(EBUSY);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return generic(EEXIST);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return generic(ENOSPC);
    case ERROR_DIRECTORY:
      return generic(ENOTDIR);
    case ERROR_NOT_SAME_DEVICE:
      return generic(EXDEV);
    default:
      return std::error_code(static_cast<int>(error), std::system_category());
  }
}

Status failure_of(DWORD error, std::string_view suffix) {
  const std::error_code code = error_code_of(error);
  if (code.category() == std::generic_category()) return Status::from_errno(code.value(), suffix);
  // The system's message is in the ANSI code page with a line break at its end.
  wchar_t* message = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = n > 0 && message ? std::wstring(message, n) : std::wstring();
  if (message) ::LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  std::string shown = text.empty() ? "Windows 错误 " + std::to_string(error) : to_utf8(text);
  return Status::failure(shown.append(suffix), code);
}

Result<UniqueHandle> open_regular(const std::filesystem::path& path, DWORD access,
                                  DWORD disposition, DWORD share, bool* made) {
  using R = Result<UniqueHandle>;
  const std::wstring name = api_path(path);
  UniqueHandle file(::CreateFileW(name.c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    // A folder cannot be opened as a file: say what it is rather than "access denied".
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return R::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
    }
    return R::failure(failure_of(error));
  }
  if (made) *made = disposition != OPEN_EXISTING && ::GetLastError() != ERROR_ALREADY_EXISTS;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return R::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) return R::failure(last_failure());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return R::failure(SYMLINK_NOT_FOLLOWED, QuilloError::not_regular_file);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return R::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  }
  return file;
}

long long read_at(HANDLE file, unsigned long long offset, void* into, std::size_t n) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD ask = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(file, into, ask, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return -1;
  }
  return got;
}

}  // namespace quillo::win_files
