// Removal of a folder's contents on Windows: a link (symbolic link or junction) goes as a
// link, never what it leads to.

#include <string>
#include <vector>

#include "platform/tree_removal.h"
#include "platform/win/win_util.h"

namespace quillo {
namespace {

class Removal {
 public:
  const Status& status() const { return first_error_; }

  void note(DWORD error, const std::filesystem::path& path) {
    if (first_error_.ok()) first_error_ = win_failure(error, ": " + path.string());
  }

  void empty_folder(const std::filesystem::path& folder) {
    // The names first: removing while reading could make the listing skip entries.
    struct Entry {
      std::wstring name;
      DWORD attributes;
      DWORD tag;
    };
    std::vector<Entry> entries;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW((long_path(folder) + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) note(GetLastError(), folder);
      return;
    }
    do {
      const std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") {
        entries.push_back({data.cFileName, data.dwFileAttributes, data.dwReserved0});
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const Entry& e : entries) remove_entry(folder / e.name, e.attributes, e.tag);
  }

 private:
  void remove_entry(const std::filesystem::path& path, DWORD attributes, DWORD tag) {
    const bool is_dir = attributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link_tag(tag);
    if (is_dir && !is_link) empty_folder(path);
    const std::wstring name = long_path(path);
    // A read-only entry cannot be removed on Windows: the mark goes first.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    // A link to a folder is removed like a folder, and only the link goes.
    const BOOL removed = is_dir ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str());
    if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND) {
      note(GetLastError(), path);
    }
  }

  Status first_error_;
};

}  // namespace

Status remove_contents_of(const std::filesystem::path& folder, bool follow_folder_link) {
  const DWORD attributes = GetFileAttributesW(long_path(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return win_failure(error, ": " + folder.string());
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::from_errno(ENOTDIR, ": " + folder.string());
  }
  if (!follow_folder_link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Status::from_errno(ELOOP, ": " + folder.string());
  }
  Removal removal;
  try {
    removal.empty_folder(folder);
  } catch (const std::bad_alloc&) {
    return Status::failure("内存不足");
  }
  return removal.status();
}

}  // namespace quillo
