/*
 * Keeps many digests of one kind in a single sorted block of memory and answers whether a file's
 * digest is among them. Entries enter through add as full records; finish sorts them, drops
 * repeats and packs them in place, and the lookups read that packed form. The lookups, for_each
 * and add_to rely on one layout: starts_ bounds each group of equal leading bytes, and the block
 * holds what remains of each record, stride_ bytes apart. The hexadecimal helpers convert digests
 * to text and back and tell the kind by its length.
 */
#include "scan/digest_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "scan/generation_hash.h"

namespace quillo {
namespace {

// The length of the prefix contains_prefix takes. Grouping uses up two bytes at most, so at least
// six are left to compare.
constexpr std::size_t PREFIX_BYTES = 8;

// Returns 0 to 15, or -1 for a character that is not an accepted digit.
constexpr std::int8_t hex_value(char c, bool any_case) {
  if (c >= '0' && c <= '9') return static_cast<std::int8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::int8_t>(c - 'a' + 10);
  if (any_case && c >= 'A' && c <= 'F') return static_cast<std::int8_t>(c - 'A' + 10);
  return -1;
}

// A record as it is added: the whole digest, then size and reference.
template <std::size_t L>
struct FullRecord {
  std::uint8_t digest[L];
  std::uint32_t size;
  std::uint32_t ref;
};

// Sorts by digest, size and reference and drops later records of the same digest and size;
// returns how many are left.
template <std::size_t L>
std::size_t sort_unique(unsigned char* data, std::size_t count) {
  // No padding is allowed: the array's step must equal full_stride(), by which add places the
  // records.
  static_assert(sizeof(FullRecord<L>) == L + 8);
  auto* first = reinterpret_cast<FullRecord<L>*>(data);
  auto* last = first + count;
  std::sort(first, last, [](const FullRecord<L>& a, const FullRecord<L>& b) {
    if (const int c = std::memcmp(a.digest, b.digest, L); c != 0) return c < 0;
    if (a.size != b.size) return a.size < b.size;
    return a.ref < b.ref;
  });
  // unique keeps the first of equal neighbours, and the sort put the lowest reference first: the
  // same digest and size with references 3 and 1 leaves 1.
  auto* end = std::unique(first, last, [](const FullRecord<L>& a, const FullRecord<L>& b) {
    return a.size == b.size && std::memcmp(a.digest, b.digest, L) == 0;
  });
  return static_cast<std::size_t>(end - first);
}

// Whether an entry of `size` stands for a file of `file_size` bytes.
bool size_fits(std::uint32_t size, std::uint64_t file_size) {
  // ANY_FILE_SIZE is tested first and fits every file; HUGE_FILE_SIZE fits none, not even a file
  // of exactly that many bytes.
  return size == ANY_FILE_SIZE || (size != HUGE_FILE_SIZE && size == file_size);
}

}  // namespace

// Matches 32, 40 or 64 digits; any other length gives nullopt.
std::optional<DigestKind> digest_kind_of_hex(std::size_t digits) {
  for (const DigestKind kind : DIGEST_KINDS) {
    if (digits == 2 * digest_bytes(kind)) return kind;
  }
  return std::nullopt;
}

bool parse_hex_digest(std::string_view text, std::size_t bytes, bool any_case, std::uint8_t* out) {
  if (text.size() != 2 * bytes) return false;
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::int8_t high = hex_value(text[2 * i], any_case);
    const std::int8_t low = hex_value(text[2 * i + 1], any_case);
    if (high < 0 || low < 0) return false;
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

std::string hex_of_digest(const std::uint8_t* digest, std::size_t bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex(2 * bytes, '0');
  for (std::size_t i = 0; i < bytes; ++i) {
    hex[2 * i] = digits[digest[i] >> 4];
    hex[2 * i + 1] = digits[digest[i] & 0x0f];
  }
  return hex;
}

// Two zero bounds describe one empty group, so the table is consistent before any entry is added.
DigestTable::DigestTable(DigestKind kind) : kind_(kind), starts_{0, 0} {}

DigestTable::DigestTable(DigestTable&& other) noexcept
    : kind_(other.kind_),
      data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      finished_(other.finished_),
      prefix_bytes_(other.prefix_bytes_),
      with_meta_(other.with_meta_),
      stride_(other.stride_),
      starts_(std::exchange(other.starts_, {0, 0})) {}

DigestTable& DigestTable::operator=(DigestTable&& other) noexcept {
  if (this != &other) {
    release();
    kind_ = other.kind_;
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    finished_ = other.finished_;
    prefix_bytes_ = other.prefix_bytes_;
    with_meta_ = other.with_meta_;
    stride_ = other.stride_;
    starts_ = std::exchange(other.starts_, {0, 0});
  }
  return *this;
}

DigestTable::~DigestTable() { release(); }

void DigestTable::release() {
  std::free(data_);
  data_ = nullptr;
  count_ = capacity_ = 0;
}

void DigestTable::grow(std::size_t capacity) {
  // realloc keeps a large block where it is and maps more pages behind it, so growing does
  // not need the old and the new array at once.
  void* moved = std::realloc(data_, capacity * full_stride());
  // A failed realloc leaves the old block untouched, and the members change only afterwards, so
  // the entries added so far survive the exception.
  if (moved == nullptr) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(moved);
  capacity_ = capacity;
}

void DigestTable::reserve(std::size_t count) {
  if (count_ + count > capacity_) grow(count_ + count);
}

void DigestTable::add(const std::uint8_t* digest, std::uint32_t size, std::uint32_t ref) {
  // Growing by half keeps the number of reallocations low: 1024, 1536, 2304 and so on.
  if (count_ == capacity_) grow(std::max<std::size_t>(1024, capacity_ + capacity_ / 2));
  unsigned char* record = data_ + count_ * full_stride();
  const std::size_t bytes = digest_bytes(kind_);
  // Digest, size, reference: the same order as FullRecord, because sort_unique reads these bytes
  // as that struct.
  std::memcpy(record, digest, bytes);
  std::memcpy(record + bytes, &size, 4);
  std::memcpy(record + bytes + 4, &ref, 4);
  ++count_;
  finished_ = false;
}

void DigestTable::finish() {
  // A second pass would read packed records as full ones.
  if (finished_) return;
  switch (kind_) {
    case DigestKind::md5:
      count_ = sort_unique<16>(data_, count_);
      break;
    case DigestKind::sha1:
      count_ = sort_unique<20>(data_, count_);
      break;
    case DigestKind::sha256:
      count_ = sort_unique<32>(data_, count_);
      break;
  }
  const std::size_t bytes = digest_bytes(kind_);
  // Larger tables get finer groups: from 4096 entries 256 groups by one byte, from 65536 entries
  // 65536 groups by two. Smaller tables form one group and keep their digests whole.
  prefix_bytes_ = count_ >= 65536 ? 2 : count_ >= 4096 ? 1 : 0;
  with_meta_ = false;
  for (std::size_t i = 0; i < count_ && !with_meta_; ++i) {
    std::uint32_t size, ref;
    std::memcpy(&size, data_ + i * full_stride() + bytes, 4);
    std::memcpy(&ref, data_ + i * full_stride() + bytes + 4, 4);
    // One entry with a size or a reference is enough to make every record carry both, since all
    // share one stride.
    with_meta_ = size != ANY_FILE_SIZE || ref != 0;
  }
  // For example, 65536 MD5 entries with neither size nor reference take 16 - 2 = 14 bytes each.
  stride_ = tail_bytes() + (with_meta_ ? 8 : 0);
  // One more than the number of groups, so that the last group has an end too.
  starts_.assign((std::size_t{1} << (8 * prefix_bytes_)) + 1, 0);
  // In place, front to back: a compact record never reaches past the full one it comes from.
  for (std::size_t i = 0; i < count_; ++i) {
    const unsigned char* from = data_ + i * full_stride();
    // Counted one place further on, so that the running sum below turns counts into starts. The
    // group has to be read before the move, which may overwrite the leading bytes.
    ++starts_[bucket_of(from) + 1];
    // Taken into locals first, because the packed record can overlap the full one it is made from.
    std::uint32_t size, ref;
    std::memcpy(&size, from + bytes, 4);
    std::memcpy(&ref, from + bytes + 4, 4);
    unsigned char* to = data_ + i * stride_;
    std::memmove(to, from + prefix_bytes_, tail_bytes());
    if (with_meta_) {
      std::memcpy(to + tail_bytes(), &size, 4);
      std::memcpy(to + tail_bytes() + 4, &ref, 4);
    }
  }
  // Groups of 2, 0 and 3 records become the bounds 0, 2, 2, 5; an empty group has equal bounds.
  for (std::size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];
  // An empty table frees its block instead of asking realloc for zero bytes. If shrinking fails,
  // the larger block remains valid and stays in use.
  if (count_ == 0) {
    release();
  } else if (void* shrunk = std::realloc(data_, count_ * stride_)) {
    data_ = static_cast<unsigned char*>(shrunk);
  }
  capacity_ = count_;
  finished_ = true;
}

std::size_t DigestTable::bucket_of(const std::uint8_t* digest) const {
  if (prefix_bytes_ == 0) return 0;
  if (prefix_bytes_ == 1) return digest[0];
  // Big-endian, so that group order is digest order: bytes 0x12 0x34 give group 0x1234.
  return static_cast<std::size_t>(digest[0]) << 8 | digest[1];
}

std::optional<std::uint32_t> DigestTable::find(const std::uint8_t* digest,
                                               std::uint64_t file_size) const {
  return lowest_ref(digest, file_size);
}

std::optional<std::uint32_t> DigestTable::lowest_ref(const std::uint8_t* digest,
                                                     std::optional<std::uint64_t> file_size) const {
  // Before finish the records are unsorted and unpacked, so there is no answer to give.
  if (!finished_ || count_ == 0) return std::nullopt;
  const std::size_t bucket = bucket_of(digest);
  const std::uint8_t* tail = digest + prefix_bytes_;
  const std::size_t tail_size = tail_bytes();
  std::size_t low = starts_[bucket];
  std::size_t high = starts_[bucket + 1];
  // Finds the first record of the group that is not below the wanted tail; if there is none, low
  // ends at the group's end and the loop below does not run.
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (std::memcmp(data_ + mid * stride_, tail, tail_size) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  std::optional<std::uint32_t> best;
  for (std::size_t i = low; i < starts_[bucket + 1]; ++i) {
    const unsigned char* record = data_ + i * stride_;
    if (std::memcmp(record, tail, tail_size) != 0) break;
    // These values stand in when the records carry no size or reference, which finish allows only
    // if every entry had exactly these.
    std::uint32_t size = ANY_FILE_SIZE, ref = 0;
    if (with_meta_) {
      std::memcpy(&size, record + tail_size, 4);
      std::memcpy(&ref, record + tail_size + 4, 4);
    }
    // Entries of one digest are ordered by size, not reference, so all are looked at: with size
    // 100 and reference 7 beside any size and reference 2, a 100-byte file gets 2.
    if ((!file_size || size_fits(size, *file_size)) && (!best || ref < *best)) best = ref;
  }
  return best;
}

bool DigestTable::contains_prefix(const std::uint8_t* prefix8, std::uint64_t file_size) const {
  if (!finished_ || count_ == 0) return false;
  const std::size_t bucket = bucket_of(prefix8);
  // The group holds the first bytes; the records compare by the rest of the 8.
  const std::uint8_t* start = prefix8 + prefix_bytes_;
  const std::size_t start_size = PREFIX_BYTES - prefix_bytes_;
  std::size_t low = starts_[bucket];
  std::size_t high = starts_[bucket + 1];
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (std::memcmp(data_ + mid * stride_, start, start_size) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // Different digests may share the 8 bytes, and one of them may have a size that does not fit, so
  // the search goes on through all that match.
  for (std::size_t i = low; i < starts_[bucket + 1]; ++i) {
    const unsigned char* record = data_ + i * stride_;
    if (std::memcmp(record, start, start_size) != 0) break;
    std::uint32_t size = ANY_FILE_SIZE;
    if (with_meta_) std::memcpy(&size, record + tail_bytes(), 4);
    if (size_fits(size, file_size)) return true;
  }
  return false;
}

void DigestTable::add_to(GenerationHash& hash) const {
  // The kind and the record layout go in first, so that equal bytes under another layout give
  // different input to the hash.
  hash.add_word(static_cast<std::uint64_t>(kind_) << 32 | (with_meta_ ? 1u : 0u));
  hash.add_word(count_);
  if (!finished_ || count_ == 0) return;
  // The groups' bounds and the compact records say all: the grouping bytes are where the
  // records fall.
  hash.add(starts_.data(), starts_.size() * sizeof(std::uint32_t));
  hash.add(data_, count_ * stride_);
}

std::size_t DigestTable::memory_bytes() const {
  // Before finish the block is measured in full records, afterwards in packed ones.
  return capacity_ * (finished_ ? stride_ : full_stride()) +
         starts_.capacity() * sizeof(std::uint32_t);
}

void DigestTable::for_each(const std::function<void(const std::uint8_t* digest)>& visit) const {
  if (!finished_) return;
  std::uint8_t digest[MAX_DIGEST_BYTES];
  for (std::size_t bucket = 0; bucket + 1 < starts_.size(); ++bucket) {
    // Restores the leading bytes from the group's number, since the records do not store them.
    if (prefix_bytes_ == 2) {
      digest[0] = static_cast<std::uint8_t>(bucket >> 8);
      digest[1] = static_cast<std::uint8_t>(bucket);
    } else if (prefix_bytes_ == 1) {
      digest[0] = static_cast<std::uint8_t>(bucket);
    }
    for (std::size_t i = starts_[bucket]; i < starts_[bucket + 1]; ++i) {
      const unsigned char* record = data_ + i * stride_;
      // Equal digests are neighbours after sorting, so comparing with the previous record of the
      // group is enough.
      if (i > starts_[bucket] &&
          std::memcmp(record, data_ + (i - 1) * stride_, tail_bytes()) == 0) {
        continue;  // the same digest with another size
      }
      std::memcpy(digest + prefix_bytes_, record, tail_bytes());
      // The buffer is reused for the next digest, so a visitor that wants to keep one must copy
      // it.
      visit(digest);
    }
  }
}

std::string_view empty_file_digest(DigestKind kind) {
  switch (kind) {
    case DigestKind::md5:
      return "d41d8cd98f00b204e9800998ecf8427e";
    case DigestKind::sha1:
      return "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    case DigestKind::sha256:
      break;
  }
  return "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
}

bool is_empty_file_digest(std::string_view hex) {
  const std::optional<DigestKind> kind = digest_kind_of_hex(hex.size());
  if (!kind) return false;
  const std::string_view empty = empty_file_digest(*kind);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    // Only A to F are lowered; the kind was chosen by length, so both texts are equally long.
    const char c = hex[i] >= 'A' && hex[i] <= 'F' ? static_cast<char>(hex[i] - 'A' + 'a') : hex[i];
    if (c != empty[i]) return false;
  }
  return true;
}

}  // namespace quillo
