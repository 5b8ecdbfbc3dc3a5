/*
 * Reads a log at given offsets and empties one in place. A LogReader owns its handle from open
 * until destruction; moving it leaves INVALID_HANDLE_VALUE behind, so the handle is closed once.
 */
#include "platform/log_reader.h"

#include "platform/fs_ops.h"
#include "platform/log_tail.h"
#include "platform/win/win_files.h"

namespace quillo {

Result<LogReader> LogReader::open(const std::filesystem::path& path) {
  // Links are followed here, as the Linux half follows them: only the file met counts.
  const std::wstring name = win_files::api_path(path);
  // Full sharing lets other programs go on writing, renaming or deleting the log while it is read.
  UniqueHandle file(::CreateFileW(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    // Saved first, because the attribute query may overwrite it. A folder cannot be opened with
    // these flags, so it is recognised only after the failure.
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Result<LogReader>::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
    }
    return Result<LogReader>::failure(win_failure(error));
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Result<LogReader>::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  }
  return LogReader(file.release());
}

LogReader::LogReader(LogReader&& other) noexcept : handle_(other.handle_) {
  other.handle_ = INVALID_HANDLE_VALUE;
}

LogReader& LogReader::operator=(LogReader&& other) noexcept {
  if (this != &other) {
    // Closes the old handle at the end of this block; without the self-check, that would be the
    // handle just kept.
    UniqueHandle old(handle_);
    handle_ = other.handle_;
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

LogReader::~LogReader() { UniqueHandle closed(handle_); }

Result<std::size_t> LogReader::read_at(std::uint64_t offset, char* into, std::size_t n) const {
  return win_files::read_fully_at(handle_, offset, into, n);
}

Status empty_log_file(const std::filesystem::path& file) {
  Result<UniqueHandle> opened = win_files::open_regular(file, GENERIC_WRITE);
  // A missing log already counts as empty.
  if (!opened) return opened.is(std::errc::no_such_file_or_directory) ? Status{} : opened.status();
  const HANDLE out = opened.value().get();
  LARGE_INTEGER start{};
  // SetEndOfFile cuts at the file pointer, so that must be at the start first.
  if (!::SetFilePointerEx(out, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(out)) {
    return win_failure(::GetLastError());
  }
  return {};
}

}  // namespace quillo
