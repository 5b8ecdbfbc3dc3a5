#pragma once

// Inside the platform layer: one digest made by the platform's own library (OpenSSL's EVP on
// Linux, CNG on Windows), which StreamDigests combines.

#include <cstddef>
#include <memory>
#include <string>

namespace quillo::digest_detail {

class Digester {
 public:
  // DIGEST_MD5, DIGEST_SHA1 or DIGEST_SHA256.
  explicit Digester(unsigned kind);
  ~Digester();
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;

  bool ok() const;
  void update(const void* data, std::size_t size);
  // Lower-case hexadecimal digits; empty when the digest could not be made.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string to_hex(const unsigned char* bytes, std::size_t size);

}  // namespace quillo::digest_detail
