#include "platform/content_file.h"

#include "platform/fs_ops.h"
#include "platform/win/win_files.h"

namespace quillo {
namespace {

// A reparse point that stands for another name (a symbolic link, a junction, a mount
// point): its target is not this file's content.
bool is_link(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(tag.ReparseTag);
}

}  // namespace

Result<std::optional<ContentFile>> ContentFile::open_at(FolderHandle folder, const NativeChar* name,
                                                        bool* examined) {
  using R = Result<std::optional<ContentFile>>;
  // Asked as the verdict asks whether anything is there; the opening then tells the rest.
  if (examined) *examined = entry_info_at(folder, name, true).ok();
  const std::filesystem::path path =
      long_path(folder == CURRENT_FOLDER ? std::filesystem::path(name) : folder->path / name);
  // The link itself is opened, never its target, and a folder opens too so that it is told
  // apart here instead of failing as denied. Others may read, write, rename and delete the
  // file meanwhile: a scan never stands in another program's way.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags =
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  // With the right to write attributes the access time can be kept as it was; without it
  // the file is still read.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, share,
                                  nullptr, OPEN_EXISTING, flags, nullptr));
  if (!file.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
    file.reset(
        ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr));
  } else if (file.valid()) {
    FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
    (void)::SetFileTime(file.get(), nullptr, &keep, nullptr);
  }
  if (!file.valid()) return R::failure(win_failure(::GetLastError()));
  // A device, pipe or console is never read, so it cannot block.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::optional<ContentFile>{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return R::failure(win_failure(::GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::optional<ContentFile>{};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link(file.get())) {
    return std::optional<ContentFile>{};
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return std::optional<ContentFile>(ContentFile(file.release(), size));
}

ContentFile::ContentFile(ContentFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_) {
  other.handle_ = INVALID_HANDLE_VALUE;
}

ContentFile& ContentFile::operator=(ContentFile&& other) noexcept {
  if (this != &other) {
    UniqueHandle old(handle_);
    handle_ = other.handle_;
    size_ = other.size_;
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

ContentFile::~ContentFile() { UniqueHandle closed(handle_); }

Result<std::size_t> ContentFile::read_at(std::uint64_t offset, void* into, std::size_t n) const {
  return win_files::read_fully_at(handle_, offset, into, n);
}

}  // namespace quillo
