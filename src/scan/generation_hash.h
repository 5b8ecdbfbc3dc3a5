#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillo {

// A fast 64-bit hash of signatures as they were loaded, word by word, so that a million
// digests cost milliseconds. For telling generations of signatures apart, not for security:
// the same bytes give the same value in every run on the same machine.
class GenerationHash {
 public:
  void add(const void* data, std::size_t size) {
    add_word(size);
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (; size >= 8; bytes += 8, size -= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes, 8);
      add_word(word);
    }
    if (size > 0) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes, size);
      add_word(word);
    }
  }
  void add(std::string_view text) { add(text.data(), text.size()); }
  void add_word(std::uint64_t word) {
    state_ ^= word * 0x87C37B91114253D5ull;
    state_ = (state_ << 31 | state_ >> 33) * 0x4CF5AD432745937Full;
  }
  // The whole value, mixed so that every bit of it depends on every word.
  std::uint64_t value() const {
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t value32() const { return static_cast<std::uint32_t>(value()); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace quillo
