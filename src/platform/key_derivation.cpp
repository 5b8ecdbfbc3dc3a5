/*
 * Derives keys and draws random bytes through OpenSSL, returning a buffer only when the library
 * reports success.
 */
#include "platform/key_derivation.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace quillo {

Result<Bytes> pbkdf2_sha256(std::string_view password, const Bytes& salt, std::uint32_t iterations,
                            std::size_t length) {
  // OpenSSL takes these sizes as int, so they are checked before the casts; a password length
  // wrapped to -1 would make it measure the text as a C string.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || length > INT_MAX ||
      iterations > INT_MAX || iterations == 0) {
    return Result<Bytes>::failure("密钥派生的参数超出范围");
  }
  Bytes key(length);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), key.data()) != 1) {
    return Result<Bytes>::failure("系统的加密库无法派生密钥");
  }
  return key;
}

Result<Bytes> secure_random_bytes(std::size_t count) {
  Bytes bytes(count);
  // The range test stands first, so an oversized count never reaches the cast.
  if (count > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    return Result<Bytes>::failure("系统的随机数来源不可用");
  }
  return bytes;
}

}  // namespace quillo
