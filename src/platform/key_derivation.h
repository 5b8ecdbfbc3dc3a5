#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillo {

using Bytes = std::vector<unsigned char>;

// PBKDF2 with HMAC-SHA-256 (RFC 8018): `length` bytes of key from a password and a salt,
// the same on every platform. Fails only when the system's cryptography refuses.
Result<Bytes> pbkdf2_sha256(std::string_view password, const Bytes& salt, std::uint32_t iterations,
                            std::size_t length);

// Bytes from the system's cryptographic random source.
Result<Bytes> secure_random_bytes(std::size_t count);

// Whether two byte strings are equal, in a time that depends on their length alone.
bool same_bytes(const Bytes& a, const Bytes& b);

}  // namespace quillo
