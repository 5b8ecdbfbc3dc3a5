#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quillo {

// When each file key was last checked, for one protection worker. A key is kept as a 64-bit
// hash of its text, in an open-addressing table of 16-byte slots, so a million files cost
// about 32 MB instead of the 100+ bytes a node holding the path text would take each.
class LastCheckTable {
 public:
  static std::uint64_t hash_key(std::string_view file_key);

  // The stored time of the key, or false when the key was never stored.
  bool find(std::uint64_t key, double& checked_at) const;
  void store(std::uint64_t key, double checked_at);

  std::size_t size() const { return size_; }
  // Bytes the table holds on the heap.
  std::size_t memory_bytes() const { return capacity_ * sizeof(Slot); }

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0 marks an empty slot; no stored key is 0
    double checked_at = 0;
  };

  static std::uint64_t stored_form(std::uint64_t key) { return key == 0 ? 1 : key; }
  std::size_t slot_of(std::uint64_t key) const;
  void grow();

  std::unique_ptr<Slot[]> slots_;
  std::size_t capacity_ = 0;  // a power of two, or 0
  std::size_t size_ = 0;
};

}  // namespace quillo
