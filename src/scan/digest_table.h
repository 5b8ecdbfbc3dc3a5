#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/digest.h"

namespace quillo {

class GenerationHash;

enum class DigestKind : std::uint8_t { md5, sha1, sha256 };
inline constexpr DigestKind DIGEST_KINDS[] = {DigestKind::md5, DigestKind::sha1,
                                              DigestKind::sha256};
inline constexpr std::size_t MAX_DIGEST_BYTES = 32;

constexpr std::size_t digest_bytes(DigestKind kind) {
  return kind == DigestKind::md5 ? 16 : kind == DigestKind::sha1 ? 20 : 32;
}
// The DIGEST_* bit that asks for the kind.
constexpr unsigned digest_bit(DigestKind kind) {
  return kind == DigestKind::md5    ? DIGEST_MD5
         : kind == DigestKind::sha1 ? DIGEST_SHA1
                                    : DIGEST_SHA256;
}
// The kind whose hexadecimal text has this many digits, if any.
std::optional<DigestKind> digest_kind_of_hex(std::size_t digits);

// Hexadecimal text of exactly 2 × `bytes` digits to bytes; upper-case digits only when
// `any_case`. False, `out` unspecified, for any other text.
bool parse_hex_digest(std::string_view text, std::size_t bytes, bool any_case, std::uint8_t* out);
std::string hex_of_digest(const std::uint8_t* digest, std::size_t bytes);

// The digest of no bytes at all, as lower-case text: a list that names it would judge every
// empty file (lock files, package markers) a threat.
std::string_view empty_file_digest(DigestKind kind);
// Whether `hex` (any case) is that digest of its kind.
bool is_empty_file_digest(std::string_view hex);

// The size a digest's entry names when it names none: it stands for a file of any size.
inline constexpr std::uint32_t ANY_FILE_SIZE = UINT32_MAX;
// Sizes of 4 GiB - 2 and more are all kept as this, which is larger than any file judged by
// its digest.
inline constexpr std::uint32_t HUGE_FILE_SIZE = UINT32_MAX - 1;

// Digests of one kind, each with the size of the file it stands for and a reference of the
// caller's (where the entry came from), in one sorted array. The records are grouped by
// their first one or two bytes, which are then not stored, and carry the size and reference
// only when some entry has them: a million SHA-256 entries with sizes take 38 bytes each.
class DigestTable {
 public:
  explicit DigestTable(DigestKind kind);
  DigestTable(DigestTable&& other) noexcept;
  DigestTable& operator=(DigestTable&& other) noexcept;
  DigestTable(const DigestTable&) = delete;
  DigestTable& operator=(const DigestTable&) = delete;
  ~DigestTable();

  DigestKind kind() const { return kind_; }

  // While adding, before finish: room for `count` entries more, and one entry. Both throw
  // std::bad_alloc when the memory runs out.
  void reserve(std::size_t count);
  void add(const std::uint8_t* digest, std::uint32_t size = ANY_FILE_SIZE, std::uint32_t ref = 0);
  // Sorts the entries and keeps one of each digest and size: the one with the lowest
  // reference. Lookups work only after this.
  void finish();

  // The lowest reference among the entries with this digest whose size is the file's or any.
  std::optional<std::uint32_t> find(const std::uint8_t* digest, std::uint64_t file_size) const;
  // Whether an entry has this digest, whatever its size.
  bool contains(const std::uint8_t* digest) const { return lowest_ref(digest, {}).has_value(); }
  // Whether an entry's digest starts with these 8 bytes and its size is the file's or any:
  // a digest known only by its start may be named by the table, or surely is not.
  bool contains_prefix(const std::uint8_t* prefix8, std::uint64_t file_size) const;
  // Adds what the table holds (digests, sizes, references) to the hash; after finish.
  void add_to(GenerationHash& hash) const;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::size_t memory_bytes() const;
  // Each distinct digest once, in sorted order.
  void for_each(const std::function<void(const std::uint8_t* digest)>& visit) const;

 private:
  std::size_t full_stride() const { return digest_bytes(kind_) + 8; }
  std::size_t tail_bytes() const { return digest_bytes(kind_) - prefix_bytes_; }
  std::size_t bucket_of(const std::uint8_t* digest) const;
  // Over the entries of every size when no size is given.
  std::optional<std::uint32_t> lowest_ref(const std::uint8_t* digest,
                                          std::optional<std::uint64_t> file_size) const;
  void grow(std::size_t capacity);
  void release();

  DigestKind kind_;
  unsigned char* data_ = nullptr;  // malloc'd, so that it grows and shrinks in place
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  bool finished_ = false;
  std::size_t prefix_bytes_ = 0;       // after finish
  bool with_meta_ = false;             // after finish: the records carry size and reference
  std::size_t stride_ = 0;             // after finish
  std::vector<std::uint32_t> starts_;  // after finish: first record of each group, and the end
};

}  // namespace quillo
