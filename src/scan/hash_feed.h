#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "scan/digest_table.h"

namespace quillo {

// The hash lists of the signature folder:
//   hdb  lines "MD5:size:name"
//   hsb  lines "digest:size:name", the digest SHA-256, SHA-1 or MD5 by its length
//   txt  one digest per line, of any of the three kinds; the list's name names them all
// A size is a decimal number of bytes or "*" for any. Digits may be of either case; a line
// may end in CR LF; blank lines and lines starting with "#" (in a plain list, anything after
// a "#") are passed over.
enum class FeedFormat { hdb, hsb, txt };

// One parsed line of a list.
struct FeedLine {
  DigestKind kind = DigestKind::md5;
  std::uint8_t digest[MAX_DIGEST_BYTES] = {};
  std::uint32_t size = ANY_FILE_SIZE;
  std::string_view name;  // empty in a plain list
};
enum class LineKind { entry, blank, bad };
LineKind parse_feed_line(std::string_view line, FeedFormat format, FeedLine& out);

// Lines longer than this are not entries of any list: they are skipped as bad, unread.
inline constexpr std::size_t FEED_LINE_MAX_BYTES = 64 * 1024;

// One loaded list. The names of its entries stay in the file: an entry keeps where its line
// starts, and a match reads the name from there.
struct HashFeed {
  explicit HashFeed(std::filesystem::path file, FeedFormat format);

  std::filesystem::path file;
  FeedFormat format;
  std::string file_name;  // as UTF-8, for the console
  std::string stem;       // the file name without its extension
  DigestTable md5{DigestKind::md5};
  DigestTable sha1{DigestKind::sha1};
  DigestTable sha256{DigestKind::sha256};
  std::size_t loaded = 0;            // entries read
  std::size_t skipped = 0;           // lines that were no entry
  std::size_t empty_file_lines = 0;  // entries naming the empty file's digest: refused

  const DigestTable& table(DigestKind kind) const;
  DigestTable& table(DigestKind kind);
  std::size_t entries() const { return md5.size() + sha1.size() + sha256.size(); }
  std::size_t memory_bytes() const;

  // The name of the signature whose line starts at `ref`, read again from the file; the
  // list's own name for a plain list, or when the line no longer holds this digest.
  std::string signature_name(std::uint32_t ref, DigestKind kind, const std::uint8_t* digest) const;
};

// Reads a list in chunks, so memory holds its digests and never the file. Fails only when
// the file cannot be read; bad lines are counted in `skipped`.
Result<HashFeed> load_hash_feed(const std::filesystem::path& file, FeedFormat format);

}  // namespace quillo
