#include "platform/digest.h"

// win_util.h first: it brings windows.h, which bcrypt.h needs before it.
#include "platform/win/win_util.h"

// clang-format off
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quillo {
namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 0x0f]);
  }
  return hex;
}

// One provider per algorithm for the program's life: opening one is far dearer than a hash,
// and a provider may make hashes on several threads at once.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) {
    return nullptr;
  }
  return handle;
}

BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_MD5_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA256_ALGORITHM);
  return handle;
}

class Digester {
 public:
  explicit Digester(BCRYPT_ALG_HANDLE algorithm) {
    DWORD length = 0;
    ULONG written = 0;
    if (!algorithm ||
        !BCRYPT_SUCCESS(::BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH,
                                            reinterpret_cast<PUCHAR>(&length), sizeof length,
                                            &written, 0)) ||
        length == 0 || length > sizeof out_) {
      return;
    }
    // The system keeps the hash object's memory itself when given none.
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash_, nullptr, 0, nullptr, 0, 0))) {
      hash_ = nullptr;
      return;
    }
    length_ = length;
  }
  ~Digester() {
    if (hash_) ::BCryptDestroyHash(hash_);
  }
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;

  bool ok() const { return hash_ != nullptr; }
  void update(const void* data, std::size_t size) {
    // BCryptHashData takes at most 4 GiB a call.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (ok() && size > 0) {
      const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
      if (!BCRYPT_SUCCESS(::BCryptHashData(hash_, const_cast<PUCHAR>(bytes), part, 0))) {
        failed_ = true;
        return;
      }
      bytes += part;
      size -= part;
    }
  }
  // Empty when the hash could not be made.
  std::string finish() {
    if (!ok() || failed_ || !BCRYPT_SUCCESS(::BCryptFinishHash(hash_, out_, length_, 0))) return {};
    return to_hex(out_, length_);
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  DWORD length_ = 0;
  bool failed_ = false;
  unsigned char out_[64] = {};
};

std::string digest_of(BCRYPT_ALG_HANDLE algorithm, std::string_view data) {
  Digester d(algorithm);
  if (!d.ok()) return {};
  d.update(data.data(), data.size());
  return d.finish();
}

struct FileHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

// A reparse point that stands for another name (a symbolic link, a junction, a mount
// point): its target is not this file's content.
bool is_link(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(tag.ReparseTag);
}

}  // namespace

std::string md5_hex(std::string_view data) { return digest_of(md5_provider(), data); }
std::string sha256_hex(std::string_view data) { return digest_of(sha256_provider(), data); }

Result<std::optional<FileDigests>> digest_regular_file(const std::filesystem::path& path,
                                                       bool with_sha256) {
  return digest_regular_file_at(CURRENT_FOLDER, path.c_str(), with_sha256);
}

Result<std::optional<FileDigests>> digest_regular_file_at(FolderHandle folder,
                                                          const NativeChar* name,
                                                          bool with_sha256) {
  using R = Result<std::optional<FileDigests>>;
  const std::filesystem::path path =
      long_path(folder == CURRENT_FOLDER ? std::filesystem::path(name) : folder->path / name);
  // The link itself is opened, never its target, and a folder opens too so that it is told
  // apart here instead of failing as denied. Others may read, write, rename and delete the
  // file meanwhile: a scan never stands in another program's way.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags =
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  // With the right to write attributes the access time can be kept as it was, so a scanned
  // file does not look in use to cleanup; without it the file is still read.
  FileHandle file;
  file.handle = ::CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, share, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    file.handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
  } else if (file.handle != INVALID_HANDLE_VALUE) {
    FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
    (void)::SetFileTime(file.handle, nullptr, &keep, nullptr);
  }
  if (file.handle == INVALID_HANDLE_VALUE) return R::failure(win_failure(::GetLastError()));
  // A device, pipe or console is never read, so it cannot block.
  if (::GetFileType(file.handle) != FILE_TYPE_DISK) return std::optional<FileDigests>{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.handle, &info)) {
    return R::failure(win_failure(::GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::optional<FileDigests>{};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link(file.handle)) {
    return std::optional<FileDigests>{};
  }

  Digester md5(md5_provider());
  std::optional<Digester> sha256;
  if (with_sha256) sha256.emplace(sha256_provider());
  if (!md5.ok() || (sha256 && !sha256->ok())) return R::failure("摘要算法不可用");
  // Only the bytes the file held when opened: one that another program keeps appending to
  // faster than it can be read would otherwise never be done with.
  std::uint64_t remaining =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  unsigned char buffer[4096];
  while (remaining > 0) {
    DWORD n = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buffer, remaining));
    if (!::ReadFile(file.handle, buffer, wanted, &n, nullptr)) {
      return R::failure(win_failure(::GetLastError()));
    }
    if (n == 0) break;  // cut short meanwhile: what was there is digested
    md5.update(buffer, n);
    if (sha256) sha256->update(buffer, n);
    remaining -= n;
  }
  FileDigests result;
  result.md5 = md5.finish();
  if (sha256) result.sha256 = sha256->finish();
  if (result.md5.empty() || (sha256 && result.sha256.empty())) {
    return R::failure("摘要算法不可用");
  }
  return std::optional<FileDigests>(std::move(result));
}

}  // namespace quillo
