#include "platform/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/fs_ops.h"

namespace quillo {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string to_hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 0x0f]);
  }
  return hex;
}

class Digester {
 public:
  explicit Digester(const EVP_MD* type) : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), type, nullptr) != 1) ctx_.reset();
  }
  bool ok() const { return ctx_ != nullptr; }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::string finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), out, &size);
    return to_hex(out, size);
  }

 private:
  DigestContext ctx_;
};

std::string digest_of(const EVP_MD* type, std::string_view data) {
  Digester d(type);
  if (!d.ok()) return {};
  d.update(data.data(), data.size());
  return d.finish();
}

}  // namespace

std::string md5_hex(std::string_view data) { return digest_of(EVP_md5(), data); }
std::string sha256_hex(std::string_view data) { return digest_of(EVP_sha256(), data); }

Result<std::optional<FileDigests>> digest_regular_file(const std::filesystem::path& path,
                                                       bool with_sha256) {
  return digest_regular_file_at(AT_FDCWD, path.c_str(), with_sha256);
}

Result<std::optional<FileDigests>> digest_regular_file_at(FolderHandle folder_fd,
                                                          const NativeChar* name,
                                                          bool with_sha256) {
  using R = Result<std::optional<FileDigests>>;
  struct stat st;
  if (::fstatat(folder_fd, name, &st, 0) != 0) return R::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return std::optional<FileDigests>{};

  // Without touching the access time, so a scanned file does not look in use to cleanup;
  // only the owner (or a privileged caller) may ask for that.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  UniqueFd fd(::openat(folder_fd, name, flags | O_NOATIME));
  if (!fd.valid() && errno == EPERM) fd.reset(::openat(folder_fd, name, flags));
  if (!fd.valid()) return R::from_errno(errno);
  // The path may have been swapped for a pipe since the stat.
  if (::fstat(fd.get(), &st) != 0) return R::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return std::optional<FileDigests>{};

  Digester md5(EVP_md5());
  std::optional<Digester> sha256;
  if (with_sha256) sha256.emplace(EVP_sha256());
  if (!md5.ok() || (sha256 && !sha256->ok())) return R::failure("摘要算法不可用");
  // Only the bytes the file held when opened: one that another program keeps appending to
  // faster than it can be read would otherwise never be done with.
  auto remaining = static_cast<std::uint64_t>(st.st_size);
  unsigned char buffer[4096];
  while (remaining > 0) {
    const ssize_t n = ::read(fd.get(), buffer, std::min<std::uint64_t>(sizeof buffer, remaining));
    if (n < 0) {
      if (errno == EINTR) continue;
      return R::from_errno(errno);
    }
    if (n == 0) break;  // cut short meanwhile: what was there is digested
    md5.update(buffer, static_cast<std::size_t>(n));
    if (sha256) sha256->update(buffer, static_cast<std::size_t>(n));
    remaining -= static_cast<std::uint64_t>(n);
  }
  FileDigests result;
  result.md5 = md5.finish();
  if (sha256) result.sha256 = sha256->finish();
  return std::optional<FileDigests>(std::move(result));
}

}  // namespace quillo
