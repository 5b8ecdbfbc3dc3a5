#include "platform/digest.h"
#include "platform/digester.h"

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

}  // namespace
}  // namespace quillo

namespace quillo::digest_detail {

struct Digester::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  DWORD length = 0;
  bool failed = false;
  unsigned char out[64] = {};
};

Digester::Digester(unsigned kind) : state_(std::make_unique<State>()) {
  const BCRYPT_ALG_HANDLE algorithm = kind == DIGEST_MD5    ? md5_provider()
                                      : kind == DIGEST_SHA1 ? sha1_provider()
                                                            : sha256_provider();
  DWORD length = 0;
  ULONG written = 0;
  if (!algorithm ||
      !BCRYPT_SUCCESS(::BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH,
                                          reinterpret_cast<PUCHAR>(&length), sizeof length,
                                          &written, 0)) ||
      length == 0 || length > sizeof state_->out) {
    return;
  }
  // The system keeps the hash object's memory itself when given none.
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    state_->hash = nullptr;
    return;
  }
  state_->length = length;
}

Digester::~Digester() {
  if (state_->hash) ::BCryptDestroyHash(state_->hash);
}

bool Digester::ok() const { return state_->hash != nullptr; }

void Digester::update(const void* data, std::size_t size) {
  // BCryptHashData takes at most 4 GiB a call.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (ok() && size > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), part, 0))) {
      state_->failed = true;
      return;
    }
    bytes += part;
    size -= part;
  }
}

std::string Digester::finish() {
  if (!ok() || state_->failed ||
      !BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, state_->out, state_->length, 0))) {
    return {};
  }
  return to_hex(state_->out, state_->length);
}

}  // namespace quillo::digest_detail
