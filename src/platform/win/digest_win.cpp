#include "platform/digest.h"

// win_util.h first: it brings windows.h, which bcrypt.h needs before it.
#include "platform/win/win_util.h"

// clang-format off
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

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

BCRYPT_ALG_HANDLE sha1_provider() {
  static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA1_ALGORITHM);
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

}  // namespace

struct StreamDigests::Impl {
  std::optional<Digester> md5, sha1, sha256;
};

StreamDigests::StreamDigests(unsigned kinds) : impl_(std::make_unique<Impl>()) {
  if (kinds & DIGEST_MD5) impl_->md5.emplace(md5_provider());
  if (kinds & DIGEST_SHA1) impl_->sha1.emplace(sha1_provider());
  if (kinds & DIGEST_SHA256) impl_->sha256.emplace(sha256_provider());
}

StreamDigests::~StreamDigests() = default;

bool StreamDigests::ok() const {
  for (const auto* d : {&impl_->md5, &impl_->sha1, &impl_->sha256}) {
    if (*d && !(*d)->ok()) return false;
  }
  return true;
}

void StreamDigests::update(const void* data, std::size_t size) {
  for (auto* d : {&impl_->md5, &impl_->sha1, &impl_->sha256}) {
    if (*d) (*d)->update(data, size);
  }
}

FileDigests StreamDigests::finish() {
  FileDigests result;
  if (impl_->md5) result.md5 = impl_->md5->finish();
  if (impl_->sha1) result.sha1 = impl_->sha1->finish();
  if (impl_->sha256) result.sha256 = impl_->sha256->finish();
  // One kind that could not be made spoils the lot, as the Linux half has it.
  if ((impl_->md5 && result.md5.empty()) || (impl_->sha1 && result.sha1.empty()) ||
      (impl_->sha256 && result.sha256.empty())) {
    return {};
  }
  return result;
}

}  // namespace quillo
