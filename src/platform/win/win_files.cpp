/*
 * Opens disk files and reads them at given offsets, without relying on the handle's file position.
 * open_regular takes its name from api_path and judges the opened handle rather than the name, so
 * what was checked is what the caller gets. read_fully_at repeats read_at until the request is met
 * or the file ends.
 */
#include "platform/win/win_files.h"

#include <cerrno>

#include "platform/fs_ops.h"

namespace quillo::win_files {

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
    // The two leading backslashes give way to the prefix: \\server\share\x becomes
    // \\?\UNC\server\share\x.
    return L"\\\\?\\UNC\\" +
           std::filesystem::path(name.substr(2)).lexically_normal().make_preferred().native();
  }
  return L"\\\\?\\" + path.lexically_normal().make_preferred().native();
}

Result<UniqueHandle> open_regular(const std::filesystem::path& path, DWORD access,
                                  DWORD disposition, DWORD share, bool* made) {
  using R = Result<UniqueHandle>;
  const std::wstring name = api_path(path);
  UniqueHandle file(::CreateFileW(name.c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    // Kept at once, since the attribute query below may replace the thread's last error.
    const DWORD error = ::GetLastError();
    // A folder cannot be opened as a file: say what it is rather than "access denied".
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return R::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
    }
    return R::failure(win_failure(error));
  }
  // On success CreateFileW reports a file that was already there through the last error, so this
  // must come before another system call. It is set before the checks below, which may still
  // refuse the file.
  if (made) *made = disposition != OPEN_EXISTING && ::GetLastError() != ERROR_ALREADY_EXISTS;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return R::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info))
    return R::failure(win_failure(::GetLastError()));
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
  // The offset travels as two halves: 4294967301 is sent as Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // A request is cut to 1 GiB so that it fits a DWORD; the caller has to expect a short count.
  const DWORD ask = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(file, into, ask, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return -1;
  }
  return got;
}

Result<std::size_t> read_fully_at(HANDLE file, unsigned long long offset, void* into,
                                  std::size_t n) {
  std::size_t done = 0;
  auto* bytes = static_cast<char*>(into);
  while (done < n) {
    const long long r = read_at(file, offset + done, bytes + done, n - done);
    if (r < 0) return Result<std::size_t>::failure(win_failure(::GetLastError()));
    // Asking for 10 bytes at offset 95 of a 100-byte file reads 5, then 0 at offset 100, and
    // returns 5.
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

}  // namespace quillo::win_files
