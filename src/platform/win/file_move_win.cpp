// Moves that never replace on Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING on one
// volume; across volumes a flushed copy beside the target, put in place, and only then is
// the source removed.

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_move.h"
#include "platform/file_move_names.h"
#include "platform/fs_ops.h"
#include "platform/win/win_util.h"

namespace quillo {
namespace {

using move_detail::cross_device_forced;

// A rename that refuses an existing target: 0 or the Win32 error.
DWORD rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool obey_forced_cross_device) {
  if (obey_forced_cross_device && cross_device_forced()) return ERROR_NOT_SAME_DEVICE;
  if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return GetLastError();
}

// Writes the copy at the temporary name `part` beside the target, or at a fresh one when
// `part` is empty.
Status copy_to_temp(const std::filesystem::path& from, const std::filesystem::path& folder,
                    const std::string& name, const std::string& part, std::filesystem::path& temp) {
  const UniqueHandle in = open_entry(from, GENERIC_READ, false);
  if (!in.valid()) return win_failure(GetLastError());
  UniqueHandle out;
  const int attempts = part.empty() ? 100 : 0;
  for (int tries = 0; !out.valid(); ++tries) {
    temp = folder / utf8_path(part.empty() ? move_part_name(name) : part);
    out = open_entry(temp, GENERIC_WRITE, false, CREATE_NEW, 0);
    if (!out.valid() && (GetLastError() != ERROR_FILE_EXISTS || tries >= attempts)) {
      return win_failure(GetLastError());
    }
  }
  DWORD err = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      err = GetLastError();
      break;
    }
    if (n == 0) break;
    DWORD done = 0;
    while (done < n) {
      DWORD written = 0;
      if (!WriteFile(out.get(), buffer.data() + done, n - done, &written, nullptr)) {
        err = GetLastError();
        break;
      }
      if (written == 0) {
        err = ERROR_DISK_FULL;
        break;
      }
      done += written;
    }
    if (err != 0) break;
  }
  if (err == 0) {
    // The times are a courtesy; the data is what counts.
    FILETIME created, accessed, written;
    if (GetFileTime(in.get(), &created, &accessed, &written)) {
      SetFileTime(out.get(), &created, &accessed, &written);
    }
    if (!FlushFileBuffers(out.get())) err = GetLastError();
  }
  out.reset();
  if (err != 0) {
    DeleteFileW(long_path(temp).c_str());
    return win_failure(err);
  }
  return {};
}

Status move_across_volumes(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::string& part) {
  const Result<EntryInfo> info = entry_info(from, false);
  if (!info) return info.status();
  // A link is moved as a link only where it can be made again; Windows makes links only
  // with a privilege, so a link stays where it is.
  if (info.value().kind != EntryKind::regular) return Status::from_errno(ENOTSUP);
  if (entry_info(to, false)) return Status::from_errno(EEXIST);
  std::filesystem::path temp;
  if (Status copied = copy_to_temp(from, to.parent_path(), utf8_text(to.filename()), part, temp);
      !copied) {
    return copied;
  }
  // The temporary copy lies beside the target, so this rename stays on one volume.
  if (const DWORD renamed = rename_no_replace(temp, to, false); renamed != 0) {
    DeleteFileW(long_path(temp).c_str());
    return win_failure(renamed);
  }
  if (Status gone = remove_file(from); !gone) {
    // The source cannot go: take the copy back, so the file is in one place only.
    DeleteFileW(long_path(to).c_str());
    return gone;
  }
  return {};
}

Status move_to(const std::filesystem::path& from, const std::filesystem::path& to,
               const std::string& part) {
  const DWORD renamed = rename_no_replace(from, to, true);
  if (renamed == 0) return {};
  if (renamed != ERROR_NOT_SAME_DEVICE) return win_failure(renamed);
  return move_across_volumes(from, to, part);
}

}  // namespace

Status move_no_replace_at(const std::filesystem::path& from, FolderHandle to_folder,
                          const std::filesystem::path& name, const std::string& part) {
  return move_to(from, to_folder ? to_folder->path / name : name, part);
}

Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return move_to(from, to, {});
}

Status rename_without_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  const DWORD renamed = rename_no_replace(from, to, false);
  return renamed == 0 ? Status{} : win_failure(renamed);
}

int remove_move_leftovers(const std::filesystem::path& folder, const std::string& name) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW((long_path(folder) + L"\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  std::vector<std::wstring> leftovers;
  do {
    // Only what a move writes: a regular file, never a folder.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (is_move_part_of(narrow(data.cFileName), name)) leftovers.emplace_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  int removed = 0;
  for (const std::wstring& leftover : leftovers) {
    if (remove_file(folder / leftover)) ++removed;
  }
  return removed;
}

}  // namespace quillo
