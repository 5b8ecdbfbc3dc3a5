// The Windows half of the file helpers: every name reaches Win32 as a long path, and a
// reparse point that is a link (a symbolic link or a junction) is never followed unless a
// call says so.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs_detail.h"
#include "platform/fs_ops.h"
#include "platform/win/win_util.h"

namespace quillo {

using fs_detail::READ_PART_BYTES;
using fs_detail::too_large_failure;
namespace {

// With no folder the name stands alone, so a relative one is resolved against the working folder.
// Otherwise the stored path is joined as text; the held handle takes no part.
std::filesystem::path full_name(FolderHandle folder, const NativeChar* name) {
  return folder ? folder->path / name : std::filesystem::path(name);
}

// The reparse tag of a handle opened on a reparse point; 0 when it is none.
DWORD reparse_tag(HANDLE handle, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // A tag that cannot be read gives 0 as well, and info_of_handle then judges the entry by its
  // attributes alone.
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return 0;
  return tag.ReparseTag;
}

// `followed` must say how the handle was opened. With true the tag is not asked for, so the kind
// is never symlink; with false a link is reported as one.
Result<EntryInfo> info_of_handle(HANDLE handle, bool followed) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle, &data)) {
    return Result<EntryInfo>::failure(win_failure(GetLastError()));
  }
  EntryInfo info;
  const DWORD tag = followed ? 0 : reparse_tag(handle, data.dwFileAttributes);
  // Tested before the folder attribute, because a junction carries that attribute too and would
  // otherwise count as a folder.
  if (is_link_tag(tag)) {
    info.kind = EntryKind::symlink;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = EntryKind::folder;
  } else if (GetFileType(handle) == FILE_TYPE_DISK) {
    info.kind = EntryKind::regular;
  }
  // The halves are 32 bits wide, so the high one is widened before the shift: high 1 and low 5
  // give 4294967301 bytes.
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified = epoch_seconds(data.ftLastWriteTime);
  info.accessed = epoch_seconds(data.ftLastAccessTime);
  // A tick of a Windows file time is 100 nanoseconds, hence the factor: 25 ticks make 2500 ns.
  info.modified_ns = file_time_ticks(data.ftLastWriteTime) * 100;
  info.born = epoch_seconds(data.ftCreationTime);
  // The change time is kept by NTFS beside the other three; where it is not given, the last
  // write stands for it.
  info.changed = info.modified;
  info.changed_ns = info.modified_ns;
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      basic.ChangeTime.QuadPart != 0) {
    FILETIME change{};
    // Split into a FILETIME so that the same two converters serve this time as the others.
    change.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart & 0xFFFFFFFF);
    change.dwHighDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart >> 32);
    info.changed = epoch_seconds(change);
    info.changed_ns = file_time_ticks(change) * 100;
  }
  // Volume serial and file index together tell whether two handles lead to the same file, whatever
  // names they were opened by; file_in_use_at and same_file_content rely on it.
  info.id = {data.dwVolumeSerialNumber,
             (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  return info;
}

Result<EntryInfo> info_of_path(const std::filesystem::path& path, bool follow_link) {
  if (path.empty()) return Result<EntryInfo>::from_errno(ENOENT);
  const UniqueHandle handle = open_entry(path, FILE_READ_ATTRIBUTES, follow_link);
  if (!handle.valid()) return Result<EntryInfo>::failure(win_failure(GetLastError()));
  return info_of_handle(handle.get(), follow_link);
}

// Writes all of the data: 0, or the Win32 error (ERROR_DISK_FULL for a write of nothing).
DWORD write_all_handle(HANDLE handle, std::string_view data, OVERLAPPED* at_end = nullptr) {
  while (!data.empty()) {
    // At most 1 MiB goes at a time, which keeps the length within a DWORD: 2.5 MiB is written as
    // 1, 1 and 0.5 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    DWORD written = 0;
    if (at_end) {
      *at_end = OVERLAPPED{};
      at_end->Offset = 0xFFFFFFFF;  // at the end of the file, whatever its length now
      at_end->OffsetHigh = 0xFFFFFFFF;
    }
    if (!WriteFile(handle, data.data(), chunk, &written, at_end)) return GetLastError();
    // Without this, a write that succeeds but takes nothing would repeat forever, as the data
    // would never shrink.
    if (written == 0) return ERROR_DISK_FULL;
    data.remove_prefix(written);
  }
  return 0;
}

}  // namespace

// The handle is closed before the record that holds it is dropped. A folder without a handle,
// which share_folder can produce, is only dropped, and a second call does nothing.
void UniqueFolder::reset() {
  if (folder_ && folder_->handle) CloseHandle(static_cast<HANDLE>(folder_->handle));
  folder_.reset();
}

// Links are followed, so a link whose target is gone counts as missing, as does an entry that
// cannot be opened.
bool path_exists(const std::filesystem::path& path) {
  return !path.empty() && info_of_path(path, true).ok();
}

bool is_folder(const std::filesystem::path& path) {
  const Result<EntryInfo> info = info_of_path(path, true);
  return info && info.value().kind == EntryKind::folder;
}

// Hands the file to `take` in order. The buffer is reused, so a view is good only during its call,
// and the size passed along is the one seen at opening. An empty file succeeds without a call.
Status read_file_parts(const std::filesystem::path& path, std::uintmax_t max_bytes,
                       const FilePartTaker& take) {
  const UniqueHandle in = open_entry(path, GENERIC_READ, true);
  if (!in.valid()) return win_failure(GetLastError());
  const Result<EntryInfo> info = info_of_handle(in.get(), true);
  if (!info) return info.status();
  // Asked of the open handle and not of the path, so the file checked is the file read.
  if (info.value().kind != EntryKind::regular) {
    return Status::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  }
  const std::uintmax_t size = info.value().size;
  if (size > max_bytes) return too_large_failure(size, max_bytes);
  // At least one byte even for an empty file: a read into an empty buffer returns 0 and would pass
  // for the end of the file.
  std::vector<char> buffer(static_cast<std::size_t>(
      std::min<std::uintmax_t>(std::max<std::uintmax_t>(size, 1), READ_PART_BYTES)));
  std::uintmax_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return win_failure(GetLastError());
    }
    if (n == 0) return {};
    total += n;
    // Counted again since the file may grow while it is read: with a limit of 10, a file seen at 8
    // bytes that grows to 12 fails here. Parts already handed over are not taken back.
    if (total > max_bytes) return too_large_failure(total, max_bytes);
    if (const Status taken = take(std::string_view(buffer.data(), n), size); !taken) return taken;
  }
}

// The source is read whole into memory before the target is created, so a failed read leaves
// nothing at `to`.
Status copy_file_to_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  Result<std::string> data = read_file_bytes(from);
  if (!data) return data.status();
  // CREATE_NEW fails when the name is taken, so an existing file is never overwritten. Sharing
  // nothing keeps other programs out until the copy is closed.
  const UniqueHandle out = open_entry(to, GENERIC_WRITE, false, CREATE_NEW, 0);
  if (!out.valid()) return win_failure(GetLastError());
  DWORD err = write_all_handle(out.get(), data.value());
  // A failed flush fails the copy, since the bytes may have got no further than the cache.
  if (err == 0 && !FlushFileBuffers(out.get())) err = GetLastError();
  if (err != 0) {
    DeleteFileW(long_path(to).c_str());
    return win_failure(err);
  }
  return {};
}

// Opens the path one part at a time and stops at the first that is a link or no folder; `at` names
// that part. For C:\a\link\b it stops at C:\a\link with ELOOP.
FolderOpening open_folder_without_links(const std::filesystem::path& folder, bool make_missing) {
  FolderOpening opening;
  if (!folder.is_absolute()) {
    opening.error = EINVAL;
    opening.at = folder;
    return opening;
  }
  // Each folder on the way is held while the next is opened, so none can be swapped for
  // a link in between: a held folder cannot be renamed or removed.
  std::filesystem::path reached = folder.root_path();
  // Leaving out FILE_SHARE_DELETE is what makes this a hold; adding it would let the folder be
  // renamed under the walk.
  UniqueHandle held = open_entry(reached, FILE_LIST_DIRECTORY, false, OPEN_EXISTING,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!held.valid()) {
    opening.error = win_error_code(GetLastError()).value();
    opening.at = reached;
    return opening;
  }
  for (const std::filesystem::path& part : folder.relative_path()) {
    const std::wstring& name = part.native();
    // A trailing separator yields an empty part; that and "." stay in the same folder.
    if (name.empty() || name == L".") continue;
    reached /= part;
    if (name == L"..") {
      opening.error = EINVAL;
      opening.at = reached;
      return opening;
    }
    UniqueHandle next = open_entry(reached, FILE_LIST_DIRECTORY, false, OPEN_EXISTING,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!next.valid() && make_missing &&
        win_error_code(GetLastError()) == std::errc::no_such_file_or_directory) {
      // ERROR_ALREADY_EXISTS is let through: something took the name since the failed open, and
      // the second open and the kind check below judge it like any other entry.
      if (!CreateDirectoryW(long_path(reached).c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        opening.error = win_error_code(GetLastError()).value();
        opening.at = reached;
        return opening;
      }
      next = open_entry(reached, FILE_LIST_DIRECTORY, false, OPEN_EXISTING,
                        FILE_SHARE_READ | FILE_SHARE_WRITE);
    }
    if (!next.valid()) {
      opening.error = win_error_code(GetLastError()).value();
      opening.at = reached;
      return opening;
    }
    // Opening a link as itself succeeds, so only the kind tells a link or a file from a folder.
    const Result<EntryInfo> info = info_of_handle(next.get(), false);
    if (!info || info.value().kind != EntryKind::folder) {
      opening.error =
          !info ? info.code().value() : (info.value().kind == EntryKind::symlink ? ELOOP : ENOTDIR);
      opening.at = reached;
      return opening;
    }
    held = std::move(next);
  }
  // Only the last folder stays held. release() gives its handle up to the UniqueFolder, which
  // closes it from then on.
  opening.folder = UniqueFolder(std::make_unique<WinFolder>(WinFolder{folder, held.release()}));
  return opening;
}

Result<EntryInfo> entry_info_at(FolderHandle folder, const NativeChar* name, bool follow_link) {
  return info_of_path(full_name(folder, name), follow_link);
}

Result<EntryInfo> entry_info(const std::filesystem::path& path, bool follow_link) {
  return info_of_path(path, follow_link);
}

// The check and the removal use one handle, so what is removed is what was checked, even if the
// name changes hands in between.
Status remove_file_at(FolderHandle folder, const NativeChar* name) {
  // Opened as itself, so a link goes as a link and never takes what it leads to.
  const UniqueHandle handle =
      open_entry(full_name(folder, name), DELETE | FILE_READ_ATTRIBUTES, false);
  if (!handle.valid()) return win_failure(GetLastError());
  const Result<EntryInfo> info = info_of_handle(handle.get(), false);
  if (!info) return info.status();
  // A junction gets past this, because its kind is symlink; a real folder does not.
  if (info.value().kind == EntryKind::folder) return Status::from_errno(EISDIR);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  // This only marks the file: the name goes once the last handle to it is closed.
  if (!SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    return win_failure(GetLastError());
  }
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  return remove_file_at(CURRENT_FOLDER, path.c_str());
}

bool file_in_use_at(FolderHandle folder, const NativeChar* name, const EntryInfo& seen) {
  // Another program has it open when it cannot be opened without sharing: Windows would
  // refuse its removal as well, or remove it only when the program lets go.
  const UniqueHandle probe = open_entry(
      full_name(folder, name), FILE_READ_ATTRIBUTES | GENERIC_READ, false, OPEN_EXISTING, 0);
  // Other failures, such as a missing file or denied access, do not count as being in use.
  if (!probe.valid()) return GetLastError() == ERROR_SHARING_VIOLATION;
  const Result<EntryInfo> opened = info_of_handle(probe.get(), false);
  // A different identity means the name now leads to another file than the one `seen` describes,
  // and that answers true as well.
  return opened && opened.value().id != seen.id;
}

// Any failure gives an empty UniqueFolder. Only a link at the last part is refused; unlike
// open_folder_without_links, this does not check the folders before it.
UniqueFolder hold_folder(const std::filesystem::path& path) {
  UniqueHandle handle = open_entry(path, FILE_LIST_DIRECTORY, false, OPEN_EXISTING,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!handle.valid()) return {};
  const Result<EntryInfo> info = info_of_handle(handle.get(), false);
  if (!info || info.value().kind != EntryKind::folder) return {};
  return UniqueFolder(std::make_unique<WinFolder>(WinFolder{path, handle.release()}));
}

// The copy has a handle of its own, so either of the two may be closed first. A folder without a
// handle yields a copy with only the path.
UniqueFolder share_folder(FolderHandle folder) {
  if (!folder) return {};
  HANDLE copy = nullptr;
  if (folder->handle &&
      !::DuplicateHandle(::GetCurrentProcess(), static_cast<HANDLE>(folder->handle),
                         ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return UniqueFolder(std::make_unique<WinFolder>(WinFolder{folder->path, copy}));
}

// No folder means the working folder, which is asked by path.
Result<EntryInfo> held_folder_info(FolderHandle folder) {
  if (!folder) return info_of_path(L".", true);
  return info_of_handle(static_cast<HANDLE>(folder->handle), false);
}

// Links are compared as links, by the target they name. False also covers every failure to open or
// read, so it does not prove a difference.
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  const UniqueHandle fa = open_entry(a, GENERIC_READ, false);
  const UniqueHandle fb = open_entry(b, GENERIC_READ, false);
  if (!fa.valid() || !fb.valid()) return false;
  const Result<EntryInfo> ia = info_of_handle(fa.get(), false);
  const Result<EntryInfo> ib = info_of_handle(fb.get(), false);
  if (!ia || !ib) return false;
  // Two names of one file, such as hard links, need no reading.
  if (ia.value().id == ib.value().id) return true;
  if (ia.value().kind != ib.value().kind || ia.value().size != ib.value().size) return false;
  if (ia.value().kind == EntryKind::symlink) {
    std::error_code ea, eb;
    // The comparison comes first because it sets ea and eb. Two failed reads both give empty paths
    // and would look equal without the checks after it.
    return std::filesystem::read_symlink(a, ea) == std::filesystem::read_symlink(b, eb) && !ea &&
           !eb;
  }
  if (ia.value().kind != EntryKind::regular) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    DWORD na = 0;
    if (!ReadFile(fa.get(), ba.data(), static_cast<DWORD>(ba.size()), &na, nullptr)) return false;
    DWORD got = 0;
    // Reads may come back short, so b is read until it matches a's part: after 65536 bytes from a
    // and 40000 from b, 25536 more are asked for. A read of nothing means b ended first.
    while (got < na) {
      DWORD nb = 0;
      if (!ReadFile(fb.get(), bb.data() + got, na - got, &nb, nullptr) || nb == 0) return false;
      got += nb;
    }
    // At the end of a, b must end too; this catches a file that grew after the sizes were
    // compared.
    if (na == 0) {
      char extra;
      DWORD nb = 0;
      return ReadFile(fb.get(), &extra, 1, &nb, nullptr) && nb == 0;
    }
    if (std::memcmp(ba.data(), bb.data(), got) != 0) return false;
  }
}

}  // namespace quillo
