// Atomic saves on Windows: a temporary file beside the target, flushed to the disk, then
// moved over the target with MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).

#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/atomic_file_faults.h"
#include "platform/fs_ops.h"
#include "platform/win/win_util.h"

namespace quillo {
namespace {

using atomic_detail::current_fault;
using atomic_detail::temp_prefix;
using atomic_detail::write_with_fault;

// Windows errors with a counterpart in the generic category give that errno value; the rest become
// EIO.
int errno_of(DWORD error) {
  const std::error_code code = win_error_code(error);
  return code.category() == std::generic_category() ? code.value() : EIO;
}

// Writes all of the data and returns 0, or an errno value at the first failure, when part of it
// may already be in the file.
int write_handle(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so the data goes in pieces of at most 1 MiB: 2.5 MiB takes
    // writes of 1, 1 and 0.5 MiB if each is complete.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) return errno_of(GetLastError());
    // A write that succeeds with no bytes would repeat forever, so it ends as a full disk.
    if (written == 0) return ENOSPC;
    data.remove_prefix(written);
  }
  return 0;
}

// Six characters, the length remove_stale_temp_files expects after the prefix; change both
// together. The names need not be unique, since CREATE_NEW refuses one that is taken.
std::wstring random_suffix() {
  static constexpr wchar_t letters[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::wstring suffix;
  // The array holds 62 characters and a closing zero, hence the minus one: the index runs from 0
  // to 61.
  for (int i = 0; i < 6; ++i) suffix.push_back(letters[random() % (std::size(letters) - 1)]);
  return suffix;
}

// Writes a temporary file beside the target with `fill` (0 or an errno value), flushes it
// and moves it over the target. On any failure the temporary file goes again.
Status replace_through_temp(const std::filesystem::path& path,
                            const std::function<int(HANDLE handle)>& fill) {
  const std::optional<WriteFault> fault = current_fault(path);
  std::filesystem::path folder = path.parent_path();
  // A bare name such as a.txt has no parent path and means the current folder. The temporary file
  // has to share the target's folder because MoveFileExW, with these flags, does not move between
  // volumes.
  if (folder.empty()) folder = ".";
  const std::filesystem::path prefix = utf8_path(temp_prefix(path));
  std::filesystem::path temp;
  UniqueHandle out;
  for (int tries = 0; !out.valid(); ++tries) {
    temp = folder / (prefix.native() + random_suffix());
    out = open_entry(temp, GENERIC_WRITE, false, CREATE_NEW, 0);
    // Only a name collision is tried again, up to 101 attempts in all; other errors end the save
    // at once, before anything was created.
    if (!out.valid() && (GetLastError() != ERROR_FILE_EXISTS || tries >= 100)) {
      return win_failure(GetLastError());
    }
  }
  // The handle is closed before the delete, since an open handle can keep the file from going.
  const auto fail_and_remove = [&](int error_number) {
    out.reset();
    DeleteFileW(long_path(temp).c_str());
    return Status::from_errno(error_number);
  };
  if (const int error_number = fill(out.get()); error_number != 0) {
    return fail_and_remove(error_number);
  }
  // The data must reach the disk before the move, or a power cut could leave the target's name on
  // a file with missing contents.
  if (!FlushFileBuffers(out.get())) return fail_and_remove(errno_of(GetLastError()));
  out.reset();
  if (fault && fault->fail_rename) return fail_and_remove(EACCES);
  if (!MoveFileExW(long_path(temp).c_str(), long_path(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Read before DeleteFileW, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    DeleteFileW(long_path(temp).c_str());
    return win_failure(error);
  }
  return {};
}

}  // namespace

// Calls next() until it returns an empty part, so an empty part in the middle would end the file
// there. If the first part is empty, the target becomes an empty file.
Status write_file_atomic_parts(const std::filesystem::path& path, const DataParts& next) {
  const std::optional<WriteFault> fault = current_fault(path);
  return replace_through_temp(path, [&](HANDLE handle) {
    std::size_t written = 0;
    for (std::string_view part = next(); !part.empty(); part = next()) {
      const int error_number = write_with_fault(
          part, written, fault,
          [handle](std::string_view piece) { return write_handle(handle, piece); });
      if (error_number != 0) return error_number;
    }
    return 0;
  });
}

// Copies the contents in blocks through a temporary file, so the target keeps its old contents
// until the copy is complete. The source must be a regular file and is checked before anything is
// written.
Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to) {
  const UniqueHandle in = open_entry(from, GENERIC_READ, false);
  if (!in.valid()) return win_failure(GetLastError());
  const Result<EntryInfo> from_info = entry_info(from, false);
  if (!from_info) return from_info.status();
  if (from_info.value().kind == EntryKind::symlink) {
    return Status::failure(SYMLINK_NOT_FOLLOWED,
                           std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  if (from_info.value().kind != EntryKind::regular) {
    return Status::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  }
  // Comparing file identities catches a second spelling or a hard link of the source, which a
  // comparison of paths would miss. A target that cannot be looked up, such as one that does not
  // exist yet, passes.
  if (const Result<EntryInfo> to_info = entry_info(to, true);
      to_info && to_info.value().id == from_info.value().id) {
    return Status::failure("目标就是源文件本身");
  }
  const std::optional<WriteFault> fault = current_fault(to);
  return replace_through_temp(to, [&](HANDLE out) {
    std::vector<char> buffer(1 << 20);
    std::size_t written = 0;
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
        return errno_of(GetLastError());
      }
      // A successful read of zero bytes is the end of the file.
      if (n == 0) return 0;
      const int error_number =
          write_with_fault(std::string_view(buffer.data(), n), written, fault,
                           [out](std::string_view part) { return write_handle(out, part); });
      if (error_number != 0) return error_number;
    }
  });
}

// Clears temporary files left by saves that never finished. It is best effort: a folder that
// cannot be listed or a file that cannot be deleted is passed over silently.
void remove_stale_temp_files(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::wstring prefix = utf8_path(temp_prefix(path)).native();
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW((long_path(folder) + L"\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  do {
    const std::wstring_view name = data.cFileName;
    // The length must match exactly: with a prefix of 10 characters only names of 16 qualify, so a
    // longer name that merely begins alike is kept.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const double age = now - epoch_seconds(data.ftLastWriteTime);
    // A young file may belong to a save still running in another thread or process. One dated in
    // the future has a negative age and is kept too.
    if (age <= std::chrono::duration<double>(STALE_TEMP_AGE).count()) continue;
    stale.emplace_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  // Deleting starts only after the listing is closed, so it cannot disturb the enumeration.
  for (const std::wstring& name : stale) DeleteFileW(long_path(folder / name).c_str());
}

}  // namespace quillo
