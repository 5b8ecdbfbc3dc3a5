/*
 * Makes one digest through OpenSSL's EVP: the constructor picks the algorithm, update() feeds it
 * and finish() gives the result as hexadecimal text.
 */
#include <openssl/evp.h>

#include "platform/digest.h"
#include "platform/digester.h"

namespace quillo::digest_detail {

struct Digester::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Digester::Digester(unsigned kind) : state_(std::make_unique<State>()) {
  const EVP_MD* type = kind == DIGEST_MD5    ? EVP_md5()
                       : kind == DIGEST_SHA1 ? EVP_sha1()
                                             : EVP_sha256();
  // A context that cannot be started is dropped, so a null context is the one sign of failure that
  // ok(), update() and finish() test.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), type, nullptr) != 1) state_->ctx.reset();
}

Digester::~Digester() = default;

bool Digester::ok() const { return state_->ctx != nullptr; }

void Digester::update(const void* data, std::size_t size) {
  if (ok()) EVP_DigestUpdate(state_->ctx.get(), data, size);
}

std::string Digester::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ok() || EVP_DigestFinal_ex(state_->ctx.get(), out, &size) != 1) return {};
  return to_hex(out, size);
}

}  // namespace quillo::digest_detail
