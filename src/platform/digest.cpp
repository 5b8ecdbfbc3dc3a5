#include "platform/digest.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>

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
    if (EVP_DigestFinal_ex(ctx_.get(), out, &size) != 1) return {};
    return to_hex(out, size);
  }

 private:
  DigestContext ctx_;
};

}  // namespace

struct StreamDigests::Impl {
  std::optional<Digester> md5, sha1, sha256;
};

StreamDigests::StreamDigests(unsigned kinds) : impl_(std::make_unique<Impl>()) {
  if (kinds & DIGEST_MD5) impl_->md5.emplace(EVP_md5());
  if (kinds & DIGEST_SHA1) impl_->sha1.emplace(EVP_sha1());
  if (kinds & DIGEST_SHA256) impl_->sha256.emplace(EVP_sha256());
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
  // One kind that could not be made spoils the lot.
  if ((impl_->md5 && result.md5.empty()) || (impl_->sha1 && result.sha1.empty()) ||
      (impl_->sha256 && result.sha256.empty())) {
    return {};
  }
  return result;
}

}  // namespace quillo
