/*
 * Derives keys with PBKDF2 over HMAC-SHA-256 and draws random bytes, both through the Windows CNG
 * library. A derivation opens its own algorithm provider, whose owner closes it on every way out,
 * so calls share no state here. Failures come back as a Result with a message instead of bytes.
 */
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "platform/key_derivation.h"

namespace quillo {
namespace {

class Algorithm {
 public:
  Algorithm(const wchar_t* name, ULONG flags) {
    // A failed open leaves the handle null, which the caller must test for and the destructor
    // skips.
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle_, name, nullptr, flags))) {
      handle_ = nullptr;
    }
  }
  ~Algorithm() {
    if (handle_) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

Result<Bytes> pbkdf2_sha256(std::string_view password, const Bytes& salt, std::uint32_t iterations,
                            std::size_t length) {
  // The API takes ULONG lengths, so anything longer would be cut by the casts below.
  if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || length > ULONG_MAX ||
      iterations == 0) {
    return Result<Bytes>::failure("密钥派生的参数超出范围");
  }
  // PBKDF2 needs a provider opened with the HMAC flag.
  const Algorithm hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!hmac.get()) return Result<Bytes>::failure("系统的加密库无法派生密钥");
  Bytes key(length);
  // The API takes the password and salt as writable buffers it does not write.
  Bytes secret(password.begin(), password.end());
  Bytes salted = salt;
  const NTSTATUS status = ::BCryptDeriveKeyPBKDF2(
      hmac.get(), secret.empty() ? nullptr : secret.data(), static_cast<ULONG>(secret.size()),
      salted.empty() ? nullptr : salted.data(), static_cast<ULONG>(salted.size()), iterations,
      key.data(), static_cast<ULONG>(key.size()), 0);
  ::SecureZeroMemory(secret.data(), secret.size());
  if (!BCRYPT_SUCCESS(status)) return Result<Bytes>::failure("系统的加密库无法派生密钥");
  return key;
}

Result<Bytes> secure_random_bytes(std::size_t count) {
  Bytes bytes(count);
  // Tested first, so the cast never shortens the count.
  if (count > ULONG_MAX ||
      !BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return Result<Bytes>::failure("系统的随机数来源不可用");
  }
  return bytes;
}

}  // namespace quillo
