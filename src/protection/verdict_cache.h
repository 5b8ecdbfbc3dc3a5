#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs_ops.h"
#include "platform/known_folders.h"
#include "platform/result.h"
#include "scan/content_facts.h"

namespace quillo {

// What identifies one version of a file: a change to any field means it must be judged again.
struct FileIdentity {
  std::uint64_t volume = 0;  // st_dev; Windows: volume serial number
  std::uint64_t file = 0;    // st_ino; Windows: file index (id)
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // ctime; Windows: ChangeTime
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// From an entry's facts, as entry_info gives them.
FileIdentity identity_of(const EntryInfo& info);

// The bits of CachedVerdict::flags.
inline constexpr std::uint8_t VERDICT_HAS_MD5 = 1;
inline constexpr std::uint8_t VERDICT_HAS_SHA1 = 2;
inline constexpr std::uint8_t VERDICT_HAS_SHA256 = 4;
inline constexpr std::uint8_t VERDICT_ARCHIVE = 8;  // the members were judged too

// What a file was judged clean with, so it needs no reading again while the signatures and
// rules stay, and after new signatures only a look at its digests.
struct CachedVerdict {
  std::uint32_t generation = 0;        // the signature set's generation the verdict was made with
  std::uint32_t rules_generation = 0;  // the rules' (content-reading steps other than digests)
  std::uint8_t flags = 0;              // VERDICT_* bits
  // The first 8 bytes of each digest made, as a big-endian number: the first 16 hex digits.
  std::uint64_t md5_prefix = 0, sha1_prefix = 0, sha256_prefix = 0;
  friend bool operator==(const CachedVerdict&, const CachedVerdict&) = default;
};

// What a judging taught, as kept: the prefixes and flags of the digests made, and whether it
// was an archive (generations left for the caller).
CachedVerdict verdict_of(const ContentFacts& facts);
// What a kept verdict knows of the content, for a set to tell whether it may name the file.
ContentFacts facts_of(const CachedVerdict& verdict);

// The verdicts of files by identity, kept between runs. Any number of threads may use one
// cache at once: each call holds the cache's lock for its own short work. A save holds it
// while it writes the entries out (not while the disk syncs them); a caller that must not
// wait that long asks with Wait::no and is answered as by an empty cache meanwhile.
class VerdictCache {
 public:
  static constexpr std::size_t DEFAULT_CAPACITY = std::size_t{1} << 20;  // 1,048,576

  // At most `capacity` files (16 million at the most); past it a tenth, spread over the
  // whole cache, is dropped at once. A load into a smaller cache keeps the most recently used.
  explicit VerdictCache(std::size_t capacity = DEFAULT_CAPACITY);
  VerdictCache(VerdictCache&& other) noexcept;
  VerdictCache& operator=(VerdictCache&&) = delete;

  enum class Wait { yes, no };
  std::optional<CachedVerdict> find(const FileIdentity& id,
                                    Wait wait = Wait::yes);  // marks it used
  // False when it was not kept: no room at all, or a save under way and Wait::no.
  bool store(const FileIdentity& id, const CachedVerdict& verdict, Wait wait = Wait::yes);
  void erase(const FileIdentity& id);
  std::size_t size() const;
  std::size_t memory_bytes() const;  // heap bytes held
  bool dirty() const;                // changed since the last save or load

  // Reading goes through this, so tests can count and corrupt what is read: the file's bytes
  // handed to `take` in order, in parts of any size, as read_file_parts does.
  struct Reader {
    virtual ~Reader() = default;
    virtual Status read(const std::filesystem::path& file, std::uintmax_t max_bytes,
                        const FilePartTaker& take) = 0;
  };
  // Loads the file, a part at a time, so that no more than the entries and one part are held.
  // A missing file is an empty cache, said nowhere; one that fails its checks (magic,
  // version, entry size, count, checksum, length) is discarded with one console line and the
  // cache starts empty, then dirty, so that the next save replaces it: nothing of it is used
  // before all of it has passed. Never throws.
  static VerdictCache load(const std::filesystem::path& file,
                           std::size_t capacity = DEFAULT_CAPACITY, Reader* reader = nullptr);
  // Writes the whole cache atomically, a part at a time, creating its folder. Never throws.
  Status save(const std::filesystem::path& file);

 private:
  // One file in memory, 56 bytes: the volume is a number in `volumes_`, the rest of the
  // identity a hash (identity_hash in the .cpp).
  struct Entry {
    std::uint64_t file = 0;
    std::uint64_t version = 0;  // size, modification and change time
    std::uint64_t md5_prefix = 0, sha1_prefix = 0, sha256_prefix = 0;
    std::uint32_t generation = 0, rules_generation = 0;
    std::uint32_t used = 0;  // the use stamp, for dropping the least recently used
    std::uint16_t volume = 0;
    std::uint8_t flags = 0;
  };
  static constexpr std::uint32_t EMPTY_SLOT = 0;

  std::optional<std::uint16_t> _volume_number(std::uint64_t volume, bool add);
  std::size_t _home(std::uint64_t hash) const;
  // The index slot of the entry with this key, or of the empty slot where it would go.
  std::size_t _slot_of(std::uint64_t file, std::uint16_t volume) const;
  void _insert_slot(std::size_t entry);
  void _remove_slot(std::size_t slot);
  void _rebuild_index(std::size_t entry_room);
  void _grow();
  void _drop_least_used();
  std::uint32_t _next_stamp();
  void _restamp();
  // Adds or replaces an entry; one with no use stamp gets the next. False when there are
  // more volumes than the entries can name.
  bool _append(Entry entry, std::uint64_t volume);
  std::unique_lock<std::mutex> _lock(Wait wait);
  void _clear();
  class FileLoad;  // the file read in parts (verdict_cache_file.cpp)
  class FileSave;  // and written so

  mutable std::mutex mutex_;
  std::atomic<bool> saving_{false};
  std::size_t capacity_;
  std::vector<Entry> entries_;              // dense; reserved in steps, never past capacity_
  std::unique_ptr<std::uint32_t[]> index_;  // open addressing, linear probing
  std::size_t index_size_ = 0;              // ≥ 1.25 × entries_.capacity(), so load ≤ 80 %
  std::vector<std::uint64_t> volumes_;      // volume number → st_dev / volume serial
  std::unordered_map<std::uint64_t, std::uint16_t> volume_numbers_;
  std::uint32_t clock_ = 0;
  std::uint64_t drops_ = 0;
  std::uint64_t changes_ = 0, saved_changes_ = 0;
};

// The cache file's place: verdicts.bin in the program's cache folder.
std::filesystem::path verdict_cache_file(const KnownFolders& folders);

}  // namespace quillo
