#include "platform/log_append.h"

#include <string>

#include "platform/win/win_files.h"

namespace quillo::log_append {
namespace {

using win_files::api_path;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file's identity (volume serial, file index) and size; false when it cannot be asked.
bool file_info(HANDLE file, FolderId& id, std::uintmax_t& size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return false;
  id = {info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

}  // namespace

std::optional<Entry> regular_entry(const std::filesystem::path& log) {
  // Opened as the reparse point itself: a link at the name is never followed.
  const Result<UniqueHandle> opened =
      win_files::open_regular(log, FILE_READ_ATTRIBUTES, OPEN_EXISTING, SHARE_ALL);
  if (!opened) return std::nullopt;
  Entry entry;
  if (!file_info(opened.value().get(), entry.id, entry.size)) return std::nullopt;
  return entry;
}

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

Status rotate(const std::filesystem::path& log, const std::filesystem::path& older) {
  if (!::MoveFileExW(api_path(log).c_str(), api_path(older).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return win_failure(::GetLastError());
  }
  return {};
}

Result<OpenLog> open(const std::filesystem::path& log) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, whoever else
  // appends meanwhile. Read access is for the look at the last byte; sharing the deletion
  // lets another process rotate the log while it is held open.
  bool made = false;
  Result<UniqueHandle> opened = win_files::open_regular(
      log, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS,
      SHARE_ALL, &made);
  if (!opened) return Result<OpenLog>::failure(opened.status());
  OpenLog result;
  if (!file_info(opened.value().get(), result.id, result.size)) {
    return Result<OpenLog>::failure(win_failure(::GetLastError()));
  }
  result.handle = LockHandle(opened.value().release());
  result.readable = true;
  result.made = made;
  return result;
}

Status append(const std::filesystem::path& log, OpenLog& open, std::string_view lines,
              std::uintmax_t size) {
  const HANDLE out = open.handle.get();
  std::string ended;
  std::string_view data = lines;
  if (size > 0 && open.ends_whole_at != size) {
    char last = '\n';
    if (win_files::read_at(out, size - 1, &last, 1) < 0) return win_failure(::GetLastError());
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
  open.ends_whole_at.reset();
  if (whole) {
    open.made = false;
    if (!data.empty() && data.back() == '\n') open.ends_whole_at = size + data.size();
    return {};
  }
  const DWORD error =
      written == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : ::GetLastError();
  // Cut a partial write back off, so the file never ends in half a record; a file this
  // opening made, and nobody wrote to since, goes again.
  if (open.made && size == 0) {
    open.handle = LockHandle();
    ::DeleteFileW(api_path(log).c_str());
  } else if (written > 0) {
    if (Result<UniqueHandle> cut = win_files::open_regular(log, GENERIC_WRITE); cut) {
      FILE_END_OF_FILE_INFO end{};
      end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
      ::SetFileInformationByHandle(cut.value().get(), FileEndOfFileInfo, &end, sizeof end);
    }
  }
  return win_failure(error == ERROR_SUCCESS ? ERROR_DISK_FULL : error);
}

}  // namespace quillo::log_append
