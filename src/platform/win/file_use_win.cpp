/*
 * Tells how a file stands towards other programs and the current user. One check opens the path in
 * a way that clashes with a writer, another collects the ids of the running programs' files, and
 * file_standing takes kind, owner, id and size from a single handle, so that they describe one
 * file even if the path is renamed meanwhile.
 */
#include <aclapi.h>

#include "platform/file_use.h"
#include "platform/fs_ops.h"
#include "platform/session_programs.h"
#include "platform/win/win_files.h"
#include "platform/win/win_util.h"

namespace quillo {

namespace {

// Whether the file's owner is the user this process runs as.
bool owned_by_this_user(HANDLE file) {
  // The owner SID points into the descriptor, so the descriptor is freed only after the
  // comparison.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool same = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    UniqueHandle held(token);
    // A SID varies in length: the first call, given no buffer, only reports the size needed, and
    // the second fills it.
    DWORD length = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    std::string buffer(length, '\0');
    if (length > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), length, &length)) {
      const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
      same = owner != nullptr && ::EqualSid(owner, user->User.Sid);
    }
  }
  ::LocalFree(descriptor);
  return same;
}

}  // namespace

std::optional<FileUse> detail::probe_file_use(const std::filesystem::path& path) {
  // Without FILE_SHARE_WRITE the opening fails while another program writes to the file.
  UniqueHandle probe(::CreateFileW(win_files::api_path(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // A successful opening or another error, such as a missing file, gives no verdict.
  if (!probe.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) return FileUse::writing;
  return std::nullopt;
}

Result<std::optional<FileStanding>> file_standing(const std::filesystem::path& path) {
  // READ_CONTROL is enough to read the owner and asks for no data, so a program that shares
  // nothing does not make this fail. Backup semantics let a folder open too, to be reported as not
  // regular; a link is described itself, not its target.
  UniqueHandle file(
      ::CreateFileW(win_files::api_path(path).c_str(), READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::optional<FileStanding>{};
    }
    return Result<std::optional<FileStanding>>::failure(win_failure(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info))
    return Result<std::optional<FileStanding>>::failure(win_failure(::GetLastError()));
  FileStanding standing;
  standing.regular =
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
  standing.owned_by_user = owned_by_this_user(file.get());
  // Volume serial and file index together name the file, so two hard links to it give the same id.
  standing.id = {info.dwVolumeSerialNumber,
                 (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  // A high part of 1 and a low part of 5 make 4294967301 bytes.
  standing.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return std::optional<FileStanding>{standing};
}

FilesInUse FilesInUse::read_now(const std::filesystem::path&) {
  // The programs that run; a writer shows itself when the file is asked (probe_file_use).
  FilesInUse files;
  for (const std::filesystem::path& program : running_programs()) {
    // A program whose entry cannot be examined is left out.
    const Result<EntryInfo> info = entry_info(program, true);
    if (info.ok()) files.note(info.value().id, FileUse::running);
  }
  return files;
}

}  // namespace quillo
