/*
 * Remembers a time for each hashed key, using linear probing over a power-of-two array. store()
 * grows the array before it probes, so slot_of() has an empty slot to end on.
 */
#include "protection/last_check_table.h"

#include <functional>

#include "platform/hash64.h"

namespace quillo {

std::uint64_t LastCheckTable::hash_key(std::string_view file_key) {
  return mix64(std::hash<std::string_view>{}(file_key));
}

std::size_t LastCheckTable::slot_of(std::uint64_t key) const {
  const std::size_t mask = capacity_ - 1;
  // Spread over all bits before masking.
  std::size_t i = static_cast<std::size_t>(mix64(key)) & mask;
  while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask;
  return i;
}

bool LastCheckTable::find(std::uint64_t key, double& checked_at) const {
  if (capacity_ == 0) return false;
  const Slot& slot = slots_[slot_of(stored_form(key))];
  if (slot.key == 0) return false;
  checked_at = slot.checked_at;
  return true;
}

void LastCheckTable::store(std::uint64_t key, double checked_at) {
  key = stored_form(key);
  // Kept at most 80% full, so probes stay short.
  if ((size_ + 1) * 5 > capacity_ * 4) grow();
  // Looked up after any growth, which moves the slots: 1024 slots hold 819 keys, and the next
  // store doubles them.
  Slot& slot = slots_[slot_of(key)];
  if (slot.key == 0) {
    slot.key = key;
    ++size_;
  }
  slot.checked_at = checked_at;
}

void LastCheckTable::grow() {
  const std::size_t old_capacity = capacity_;
  std::unique_ptr<Slot[]> old = std::move(slots_);
  capacity_ = old_capacity == 0 ? 1024 : old_capacity * 2;
  slots_ = std::make_unique<Slot[]>(capacity_);
  for (std::size_t i = 0; i < old_capacity; ++i) {
    // The kept keys differ, so each lands in an empty slot, and size_ stays the same.
    if (old[i].key != 0) slots_[slot_of(old[i].key)] = old[i];
  }
}

}  // namespace quillo
