/*
 * Compares two byte strings without stopping at the first difference.
 */
#include "platform/key_derivation.h"

namespace quillo {

bool same_bytes(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // A bit once set stays set.
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace quillo
