#include "platform/log_append.h"

#include <string>

#include "platform/win/win_files.h"

namespace quillo::log_append {

using win_files::api_path;

Status make_folder(const std::filesystem::path& folder) {
  const std::wstring name = api_path(folder);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return win_failure(ERROR_DIRECTORY, ": " + narrow(folder.native()));
  }
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (Status made = make_folder(parent); !made) return made;
  }
  if (!::CreateDirectoryW(name.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return win_failure(::GetLastError(), ": " + narrow(folder.native()));
  }
  return {};
}

std::optional<std::uintmax_t> regular_size(const std::filesystem::path& log) {
  // The attributes of a reparse point are its own: a link at the name is never followed.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(api_path(log).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::nullopt;
  }
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Status rotate(const std::filesystem::path& log, const std::filesystem::path& older) {
  if (!::MoveFileExW(api_path(log).c_str(), api_path(older).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return win_failure(::GetLastError());
  }
  return {};
}

Status append(const std::filesystem::path& log, std::string_view lines) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, whoever else
  // appends meanwhile. Read access is for the look at the last byte.
  bool created = false;
  Result<UniqueHandle> opened = win_files::open_regular(
      log, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &created);
  if (!opened) return opened.status();
  const HANDLE out = opened.value().get();
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(out, &size)) return win_failure(::GetLastError());
  // A last line left without its break (a crash mid-line, a hand edit) is ended first, in
  // the same write, so every line stays one record.
  std::string ended;
  std::string_view data = lines;
  if (size.QuadPart > 0) {
    char last = '\n';
    if (win_files::read_at(out, static_cast<unsigned long long>(size.QuadPart - 1), &last, 1) < 0) {
      return win_failure(::GetLastError());
    }
    if (last != '\n') {
      ended.reserve(lines.size() + 1);
      ended.append("\n").append(lines);
      data = ended;
    }
  }
  DWORD written = 0;
  const bool whole =
      ::WriteFile(out, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
      written == data.size();
  if (whole) return {};
  const DWORD error =
      written == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : ::GetLastError();
  opened.value().reset();
  // Cut a partial write back off, so the file never ends in half a record; a file this call
  // made goes again.
  if (created) {
    ::DeleteFileW(api_path(log).c_str());
  } else if (Result<UniqueHandle> cut = win_files::open_regular(log, GENERIC_WRITE); cut) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = size;
    ::SetFileInformationByHandle(cut.value().get(), FileEndOfFileInfo, &end, sizeof end);
  }
  return win_failure(error == ERROR_SUCCESS ? ERROR_DISK_FULL : error);
}

}  // namespace quillo::log_append
