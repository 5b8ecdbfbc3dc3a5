#pragma once

// Small 64-bit hashes written here, for tables in memory and for the checksums of cache files:
// fast, and the same on every platform and in every run (never std::hash, which may differ).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillo {

// Spreads a value over all 64 bits (splitmix64's finaliser): a bijection, so distinct values
// stay distinct.
inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline constexpr std::uint64_t HASH_PRIME_1 = 0x9E3779B185EBCA87ULL;
inline constexpr std::uint64_t HASH_PRIME_2 = 0xC2B2AE3D27D4EB4FULL;

// Takes one word into a running hash. For a fixed hash each word gives another result, and
// for a fixed word each hash does, so a change of any single word always changes the end.
inline std::uint64_t hash_round(std::uint64_t hash, std::uint64_t word) {
  hash += word * HASH_PRIME_2;
  hash = (hash << 31) | (hash >> 33);
  return hash * HASH_PRIME_1;
}

// Eight bytes as a little-endian number, whatever the machine's own order.
inline std::uint64_t load_le64(const char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A checksum of bytes taken in parts: four lanes of 8-byte words, so that tens of megabytes
// take a few milliseconds, and any one changed word (so any changed byte) changes it. How
// the bytes are cut into parts does not change the result.
class Checksum64 {
 public:
  Checksum64& add(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    total_ += bytes.size();
    if (pending_size_ > 0) {
      while (pending_size_ < BLOCK && p < end) pending_[pending_size_++] = *p++;
      if (pending_size_ < BLOCK) return *this;
      take_block(pending_);
      pending_size_ = 0;
    }
    for (; end - p >= static_cast<std::ptrdiff_t>(BLOCK); p += BLOCK) take_block(p);
    while (p < end) pending_[pending_size_++] = *p++;
    return *this;
  }

  std::uint64_t finish() const {
    std::uint64_t hash = HASH_PRIME_1 ^ total_;
    if (total_ >= BLOCK) {
      for (const std::uint64_t lane : lanes_) hash = hash_round(hash, lane);
    }
    const char* p = pending_;
    const char* const end = pending_ + pending_size_;
    for (; end - p >= 8; p += 8) hash = hash_round(hash, load_le64(p));
    for (; p < end; ++p) hash = hash_round(hash, static_cast<unsigned char>(*p));
    return mix64(hash);
  }

 private:
  static constexpr std::size_t BLOCK = 32;
  void take_block(const char* p) {
    for (int i = 0; i < 4; ++i) lanes_[i] = hash_round(lanes_[i], load_le64(p + 8 * i));
  }

  std::uint64_t lanes_[4] = {HASH_PRIME_1 + HASH_PRIME_2, HASH_PRIME_2, 0, 0 - HASH_PRIME_1};
  char pending_[BLOCK] = {};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

// The checksum of bytes at once.
inline std::uint64_t checksum64(std::string_view bytes) { return Checksum64().add(bytes).finish(); }

}  // namespace quillo
