// The table in memory. Entries lie densely in one array; an open-addressing index of 4-byte
// slots (at most 80 % full) leads from (volume, file) to them. At a million files that is
// 56 bytes an entry plus 5 bytes of index, where a node-based map would take twice as much.

#include "protection/verdict_cache.h"

#include <array>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/hash64.h"

namespace quillo {
namespace {

// An index slot holds an entry's place + 1 in its low 24 bits (0: empty) and 8 bits of the
// key's hash above, so a probe reads an entry only when those bits match.
constexpr unsigned PLACE_BITS = 24;
constexpr std::uint32_t PLACE_MASK = (1u << PLACE_BITS) - 1;
constexpr std::size_t MAX_CAPACITY = PLACE_MASK - 1;

std::size_t place_of(std::uint32_t slot) { return (slot & PLACE_MASK) - 1; }
std::uint64_t key_hash(std::uint64_t file, std::uint16_t volume) {
  return mix64(file ^ mix64(volume));
}
// The low bits: the home slot comes from the high ones.
std::uint32_t tag_of(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash & 0xFF) << PLACE_BITS;
}
constexpr std::size_t FIRST_ROOM = 1024;

__extension__ using Wide = unsigned __int128;  // GCC's and Clang's, on every 64-bit target

std::size_t index_size_for(std::size_t entry_room) { return entry_room + entry_room / 4 + 1; }

// What of the identity is not the key, in one word; a change of any one field changes it.
std::uint64_t identity_version(const FileIdentity& id) {
  std::uint64_t hash = HASH_PRIME_1;
  hash = hash_round(hash, id.size);
  hash = hash_round(hash, static_cast<std::uint64_t>(id.modified_ns));
  hash = hash_round(hash, static_cast<std::uint64_t>(id.changed_ns));
  return mix64(hash);
}

}  // namespace

FileIdentity identity_of(const EntryInfo& info) {
  return {info.id.first, info.id.second, info.size, info.modified_ns, info.changed_ns};
}

namespace {

// A digest's first 8 bytes as a big-endian number, and back.
std::uint64_t prefix_number(const std::array<std::uint8_t, 8>& bytes) {
  std::uint64_t prefix = 0;
  for (const std::uint8_t byte : bytes) prefix = prefix << 8 | byte;
  return prefix;
}

std::array<std::uint8_t, 8> prefix_bytes(std::uint64_t prefix) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 8; i-- > 0; prefix >>= 8) bytes[i] = static_cast<std::uint8_t>(prefix);
  return bytes;
}

}  // namespace

CachedVerdict verdict_of(const ContentFacts& facts) {
  CachedVerdict verdict;
  const auto add = [&](const std::optional<std::array<std::uint8_t, 8>>& digest,
                       std::uint64_t& prefix, std::uint8_t flag) {
    if (!digest) return;
    prefix = prefix_number(*digest);
    verdict.flags |= flag;
  };
  add(facts.md5, verdict.md5_prefix, VERDICT_HAS_MD5);
  add(facts.sha1, verdict.sha1_prefix, VERDICT_HAS_SHA1);
  add(facts.sha256, verdict.sha256_prefix, VERDICT_HAS_SHA256);
  if (facts.archive) verdict.flags |= VERDICT_ARCHIVE;
  return verdict;
}

ContentFacts facts_of(const CachedVerdict& verdict) {
  ContentFacts facts;
  facts.content_judged = true;
  facts.archive = (verdict.flags & VERDICT_ARCHIVE) != 0;
  if (verdict.flags & VERDICT_HAS_MD5) facts.md5 = prefix_bytes(verdict.md5_prefix);
  if (verdict.flags & VERDICT_HAS_SHA1) facts.sha1 = prefix_bytes(verdict.sha1_prefix);
  if (verdict.flags & VERDICT_HAS_SHA256) facts.sha256 = prefix_bytes(verdict.sha256_prefix);
  return facts;
}

VerdictCache::VerdictCache(std::size_t capacity) : capacity_(std::min(capacity, MAX_CAPACITY)) {}

VerdictCache::VerdictCache(VerdictCache&& other) noexcept : capacity_(other.capacity_) {
  const std::lock_guard lock(other.mutex_);
  entries_ = std::move(other.entries_);
  index_ = std::move(other.index_);
  index_size_ = std::exchange(other.index_size_, 0);
  volumes_ = std::move(other.volumes_);
  volume_numbers_ = std::move(other.volume_numbers_);
  clock_ = other.clock_;
  changes_ = other.changes_;
  saved_changes_ = other.saved_changes_;
}

std::optional<std::uint16_t> VerdictCache::_volume_number(std::uint64_t volume, bool add) {
  if (const auto found = volume_numbers_.find(volume); found != volume_numbers_.end()) {
    return found->second;
  }
  // More volumes than a number holds are not cached: their files are judged each time.
  if (!add || volumes_.size() > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  const auto number = static_cast<std::uint16_t>(volumes_.size());
  volumes_.push_back(volume);
  volume_numbers_.emplace(volume, number);
  return number;
}

std::size_t VerdictCache::_home(std::uint64_t hash) const {
  // Maps the hash onto any table size without a division.
  return static_cast<std::size_t>((static_cast<Wide>(hash) * index_size_) >> 64);
}

std::size_t VerdictCache::_slot_of(std::uint64_t file, std::uint16_t volume) const {
  const std::uint64_t hash = key_hash(file, volume);
  const std::uint32_t tag = tag_of(hash);
  std::size_t slot = _home(hash);
  for (; index_[slot] != EMPTY_SLOT; slot = slot + 1 == index_size_ ? 0 : slot + 1) {
    if ((index_[slot] & ~PLACE_MASK) != tag) continue;
    const Entry& entry = entries_[place_of(index_[slot])];
    if (entry.file == file && entry.volume == volume) break;
  }
  return slot;
}

void VerdictCache::_insert_slot(std::size_t entry) {
  const Entry& e = entries_[entry];
  index_[_slot_of(e.file, e.volume)] =
      tag_of(key_hash(e.file, e.volume)) | static_cast<std::uint32_t>(entry + 1);
}

// Takes a slot out of its probe run and moves later members of the run back into the gap,
// so no search ever stops early at it (no tombstones).
void VerdictCache::_remove_slot(std::size_t slot) {
  std::size_t gap = slot;
  std::size_t next = slot;
  for (;;) {
    if (++next == index_size_) next = 0;
    if (index_[next] == EMPTY_SLOT) break;
    const Entry& entry = entries_[place_of(index_[next])];
    const std::size_t home = _home(key_hash(entry.file, entry.volume));
    // The entry at `next` may fill the gap when its home does not lie in (gap, next].
    const std::size_t from_home = (next + index_size_ - home) % index_size_;
    const std::size_t from_gap = (next + index_size_ - gap) % index_size_;
    if (from_home >= from_gap) {
      index_[gap] = index_[next];
      gap = next;
    }
  }
  index_[gap] = EMPTY_SLOT;
}

void VerdictCache::_rebuild_index(std::size_t entry_room) {
  index_size_ = index_size_for(entry_room);
  index_ = std::make_unique<std::uint32_t[]>(index_size_);  // all EMPTY_SLOT
  for (std::size_t i = 0; i < entries_.size(); ++i) _insert_slot(i);
}

void VerdictCache::_grow() {
  const std::size_t room = std::min(capacity_, std::max(FIRST_ROOM, entries_.capacity() * 2));
  entries_.reserve(room);
  _rebuild_index(room);
}

void VerdictCache::_drop_least_used() {
  // A tenth goes at once, spread over the whole cache by a hash of each key that differs at
  // every drop, never the tenth used longest ago: a walk meets its files in the same order
  // every time, so with more files than room the least recently used are always the next to
  // be met, and dropping them would leave the next walk nothing to find.
  const std::size_t drop = std::max<std::size_t>(1, entries_.size() / 10);
  const std::uint64_t salt = mix64(++drops_);
  const auto rank = [salt](const Entry& entry) {
    return mix64(entry.file ^ salt ^ (std::uint64_t{entry.volume} << 48));
  };
  std::vector<std::uint64_t> ranks;
  ranks.reserve(entries_.size());
  for (const Entry& entry : entries_) ranks.push_back(rank(entry));
  std::nth_element(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                   ranks.end());
  const std::uint64_t threshold = ranks[drop - 1];
  std::erase_if(entries_, [&](const Entry& entry) { return rank(entry) <= threshold; });
  // Volumes no entry names any more are forgotten too.
  std::vector<std::uint16_t> renumber(volumes_.size(), 0);
  std::vector<bool> named(volumes_.size(), false);
  for (const Entry& entry : entries_) named[entry.volume] = true;
  std::vector<std::uint64_t> kept;
  volume_numbers_.clear();
  for (std::size_t v = 0; v < volumes_.size(); ++v) {
    if (!named[v]) continue;
    renumber[v] = static_cast<std::uint16_t>(kept.size());
    volume_numbers_.emplace(volumes_[v], renumber[v]);
    kept.push_back(volumes_[v]);
  }
  volumes_ = std::move(kept);
  for (Entry& entry : entries_) entry.volume = renumber[entry.volume];
  _rebuild_index(entries_.capacity());
}

std::uint32_t VerdictCache::_next_stamp() {
  if (clock_ == std::numeric_limits<std::uint32_t>::max()) _restamp();
  return ++clock_;
}

// Renumbers the stamps 1..n in their order, once in four billion uses.
void VerdictCache::_restamp() {
  std::vector<std::uint64_t> order;
  order.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    order.push_back((std::uint64_t{entries_[i].used} << 32) | i);
  }
  std::sort(order.begin(), order.end());
  clock_ = 0;
  for (const std::uint64_t key : order) entries_[key & 0xFFFFFFFFu].used = ++clock_;
}

std::unique_lock<std::mutex> VerdictCache::_lock(Wait wait) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  // A save under way holds the lock for long: who must not wait goes without the cache.
  if (!lock && (wait == Wait::yes || !saving_.load())) lock.lock();
  return lock;
}

void VerdictCache::_clear() {
  std::vector<Entry>().swap(entries_);  // its room goes too, and the index with it
  index_.reset();
  index_size_ = 0;
  volumes_.clear();
  volume_numbers_.clear();
  clock_ = 0;
}

std::optional<CachedVerdict> VerdictCache::find(const FileIdentity& id, Wait wait) {
  const std::unique_lock lock = _lock(wait);
  if (!lock || entries_.empty()) return std::nullopt;
  const std::optional<std::uint16_t> volume = _volume_number(id.volume, false);
  if (!volume) return std::nullopt;
  const std::uint32_t slot = index_[_slot_of(id.file, *volume)];
  if (slot == EMPTY_SLOT) return std::nullopt;
  Entry& entry = entries_[place_of(slot)];
  if (entry.version != identity_version(id)) return std::nullopt;
  entry.used = _next_stamp();
  return CachedVerdict{entry.generation, entry.rules_generation, entry.flags,
                       entry.md5_prefix, entry.sha1_prefix,      entry.sha256_prefix};
}

bool VerdictCache::_append(Entry entry, std::uint64_t volume) {
  // The slot found while looking for the key takes a new entry, unless the index is rebuilt.
  constexpr std::size_t NONE = SIZE_MAX;
  std::size_t free_slot = NONE;
  if (const std::optional<std::uint16_t> known = _volume_number(volume, false);
      known && index_size_ != 0) {
    const std::size_t slot = _slot_of(entry.file, *known);
    if (index_[slot] != EMPTY_SLOT) {
      entry.volume = *known;
      if (entry.used == 0) entry.used = _next_stamp();
      entries_[place_of(index_[slot])] = entry;
      return true;
    }
    free_slot = slot;
  }
  // Dropping comes first, as it renumbers the volumes.
  if (entries_.size() == capacity_) {
    _drop_least_used();
    free_slot = NONE;
  }
  const std::optional<std::uint16_t> number = _volume_number(volume, true);
  if (!number) return false;
  if (entries_.size() == entries_.capacity()) {
    _grow();
    free_slot = NONE;
  }
  entry.volume = *number;
  if (entry.used == 0) entry.used = _next_stamp();
  entries_.push_back(entry);
  if (free_slot != NONE) {
    index_[free_slot] =
        tag_of(key_hash(entry.file, entry.volume)) | static_cast<std::uint32_t>(entries_.size());
  } else {
    _insert_slot(entries_.size() - 1);
  }
  return true;
}

bool VerdictCache::store(const FileIdentity& id, const CachedVerdict& verdict, Wait wait) {
  const std::unique_lock lock = _lock(wait);
  if (!lock || capacity_ == 0) return false;
  Entry entry;
  entry.file = id.file;
  entry.version = identity_version(id);
  entry.md5_prefix = verdict.md5_prefix;
  entry.sha1_prefix = verdict.sha1_prefix;
  entry.sha256_prefix = verdict.sha256_prefix;
  entry.generation = verdict.generation;
  entry.rules_generation = verdict.rules_generation;
  entry.flags = verdict.flags;
  if (!_append(entry, id.volume)) return false;
  ++changes_;
  return true;
}

void VerdictCache::erase(const FileIdentity& id) {
  const std::lock_guard lock(mutex_);
  if (entries_.empty()) return;
  const std::optional<std::uint16_t> volume = _volume_number(id.volume, false);
  if (!volume) return;
  const std::size_t slot = _slot_of(id.file, *volume);
  if (index_[slot] == EMPTY_SLOT) return;
  const std::size_t place = place_of(index_[slot]);
  _remove_slot(slot);
  // The last entry moves into the hole, and its slot follows it.
  const std::size_t last = entries_.size() - 1;
  if (place != last) {
    std::uint32_t& moved = index_[_slot_of(entries_[last].file, entries_[last].volume)];
    moved = (moved & ~PLACE_MASK) | static_cast<std::uint32_t>(place + 1);
    entries_[place] = entries_[last];
  }
  entries_.pop_back();
  ++changes_;
}

std::size_t VerdictCache::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t VerdictCache::memory_bytes() const {
  const std::lock_guard lock(mutex_);
  // A map node holds the pair and a next pointer, and its hash is cached beside it.
  constexpr std::size_t NODE_BYTES = sizeof(void*) * 2 + 16;
  return entries_.capacity() * sizeof(Entry) + index_size_ * sizeof(std::uint32_t) +
         volumes_.capacity() * sizeof(std::uint64_t) +
         volume_numbers_.bucket_count() * sizeof(void*) + volume_numbers_.size() * NODE_BYTES;
}

bool VerdictCache::dirty() const {
  const std::lock_guard lock(mutex_);
  return changes_ != saved_changes_;
}

std::filesystem::path verdict_cache_file(const KnownFolders& folders) {
  return folders.cache_file("verdicts.bin");
}

}  // namespace quillo
