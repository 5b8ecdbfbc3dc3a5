/*
 * Loads lists of known digests into one table per digest kind and turns a hit back into the name
 * its list gives. load_hash_feed reads the file in chunks, cuts it into lines and lets
 * parse_feed_line take each apart, then stores the digest, the size and where the line starts.
 * Names are not kept in memory: signature_name opens the list again at the stored place and parses
 * that line anew. Each table is finished after the last line has been added.
 */
#include "scan/hash_feed.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/log_reader.h"
#include "platform/native.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::size_t CHUNK_BYTES = 1 << 20;

std::string_view trimmed(std::string_view text) {
  // The carriage return counts as blank because lines are cut at the line feed only, which leaves
  // it at the end in lists with Windows line ends.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool parse_size(std::string_view text, std::uint32_t& size) {
  if (text == "*") {
    size = ANY_FILE_SIZE;
    return true;
  }
  // 20 digits are as many as the largest 64-bit number has.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
    // still fits, as it gives the largest 64-bit number, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Sizes from HUGE_FILE_SIZE up are all stored as that one value, since an entry has only 32 bits
  // for them.
  size = value >= HUGE_FILE_SIZE ? HUGE_FILE_SIZE : static_cast<std::uint32_t>(value);
  return true;
}

bool parse_digest(std::string_view text, FeedLine& out) {
  // The length of the text alone chooses the kind, so a digest with a digit missing is a bad line.
  const std::optional<DigestKind> kind = digest_kind_of_hex(text.size());
  if (!kind) return false;
  out.kind = *kind;
  return parse_hex_digest(text, digest_bytes(*kind), true, out.digest);
}

// A name as it may be shown and stored: valid UTF-8 without control characters.
std::string shown_name(std::string_view name) {
  std::string text = valid_utf8_or_replaced(name);
  for (char& c : text) {
    // The cast keeps the bytes of multi-byte characters, negative where char is signed, from being
    // taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

LineKind parse_feed_line(std::string_view line, FeedFormat format, FeedLine& out) {
  if (format == FeedFormat::txt) {
    // Only the plain format allows a remark after the digest. In the others a # may be part of a
    // name, so there it counts only at the start of a line.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
  }
  line = trimmed(line);
  if (line.empty() || line.front() == '#') return LineKind::blank;
  // Clears what the previous line left, as the loader uses one FeedLine for all. A bad line may
  // leave it partly filled, so it is to be used only after `entry`.
  out = FeedLine{};
  if (format == FeedFormat::txt) {
    // A digest, and whatever a checksum tool writes after it.
    const std::size_t end = line.find_first_of(" \t");
    return parse_digest(line.substr(0, end), out) ? LineKind::entry : LineKind::bad;
  }
  const std::size_t first = line.find(':');
  if (first == std::string_view::npos) return LineKind::bad;
  const std::size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return LineKind::bad;
  const std::size_t third = line.find(':', second + 1);
  // The name ends at a third colon if there is one, and what follows is ignored. In
  // "D:1024:Win.Test:73" the colons are at 1, 6 and 15, so the name has 15 - 6 - 1 = 8 characters.
  out.name = trimmed(line.substr(
      second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));
  if (!parse_digest(trimmed(line.substr(0, first)), out) || out.name.empty() ||
      !parse_size(trimmed(line.substr(first + 1, second - first - 1)), out.size)) {
    return LineKind::bad;
  }
  // The length made this a valid digest, but this format takes MD5 only.
  if (format == FeedFormat::hdb && out.kind != DigestKind::md5) return LineKind::bad;
  return LineKind::entry;
}

HashFeed::HashFeed(std::filesystem::path file_path, FeedFormat list_format)
    : file(std::move(file_path)), format(list_format) {
  file_name = utf8_text(file.filename());
  stem = utf8_text(file.stem());
}

const DigestTable& HashFeed::table(DigestKind kind) const {
  return kind == DigestKind::md5 ? md5 : kind == DigestKind::sha1 ? sha1 : sha256;
}

DigestTable& HashFeed::table(DigestKind kind) {
  return kind == DigestKind::md5 ? md5 : kind == DigestKind::sha1 ? sha1 : sha256;
}

std::size_t HashFeed::memory_bytes() const {
  return md5.memory_bytes() + sha1.memory_bytes() + sha256.memory_bytes();
}

std::string HashFeed::signature_name(std::uint32_t ref, DigestKind kind,
                                     const std::uint8_t* digest) const {
  // Plain lists have no names, so their entries go by the name of the list. The same name serves
  // below whenever the line cannot be read back.
  if (format == FeedFormat::txt) return shown_name(stem);
  Result<LogReader> reader = LogReader::open(file);
  if (!reader) return shown_name(stem);
  // Loading refuses longer lines, so this holds any stored line. One of exactly this length shows
  // no line break here and is taken as it is.
  std::string line(FEED_LINE_MAX_BYTES, '\0');
  const Result<std::size_t> n = reader.value().read_at(ref, line.data(), line.size());
  if (!n) return shown_name(stem);
  line.resize(n.value());
  if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  std::string_view text(line);
  // Loading removed the mark from the first line too. Left in place, it would spoil the digest and
  // lose the name.
  if (ref == 0 && text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
  FeedLine parsed;
  if (parse_feed_line(text, format, parsed) != LineKind::entry || parsed.kind != kind ||
      std::memcmp(parsed.digest, digest, digest_bytes(kind)) != 0) {
    return shown_name(stem);  // the list changed since it was loaded
  }
  return shown_name(parsed.name);
}

// Fails only when the file cannot be opened or read. Bad and overlong lines are counted in
// `skipped` and do not stop the load.
Result<HashFeed> load_hash_feed(const std::filesystem::path& file, FeedFormat format) {
  Result<LogReader> reader = LogReader::open(file);
  if (!reader) return Result<HashFeed>::failure(reader.status());
  HashFeed feed(file, format);
  std::vector<char> chunk(CHUNK_BYTES);
  std::string carried;        // the start of a line that goes on in the next chunk
  bool overlong = false;      // the line being read is past FEED_LINE_MAX_BYTES
  std::uint64_t offset = 0;   // of the chunk in the file
  std::uint64_t line_at = 0;  // where the line being read starts
  FeedLine parsed;
  // Uses line_at as the start of the line it is given, so the loop may move line_at only after the
  // call.
  const auto take_line = [&](std::string_view line) {
    if (line_at == 0 && line.substr(0, BOM.size()) == BOM) line.remove_prefix(BOM.size());
    // An entry keeps where its line starts in 32 bits: lists are refused above 1 GiB.
    const LineKind kind =
        line_at > UINT32_MAX ? LineKind::bad : parse_feed_line(line, format, parsed);
    if (kind == LineKind::bad) ++feed.skipped;
    if (kind != LineKind::entry) return;
    // Counted apart from bad lines: the line is well formed, but its digest is that of a file
    // without content.
    if (hex_of_digest(parsed.digest, digest_bytes(parsed.kind)) == empty_file_digest(parsed.kind)) {
      ++feed.empty_file_lines;
      return;
    }
    // Plain entries store 0, because signature_name never goes back to the file for them.
    const std::uint32_t ref = format == FeedFormat::txt ? 0 : static_cast<std::uint32_t>(line_at);
    feed.table(parsed.kind).add(parsed.digest, parsed.size, ref);
    ++feed.loaded;
  };
  while (true) {
    const Result<std::size_t> n = reader.value().read_at(offset, chunk.data(), chunk.size());
    if (!n) return Result<HashFeed>::failure(n.status());
    const std::string_view data(chunk.data(), n.value());
    std::size_t start = 0;
    while (start < data.size()) {
      const std::size_t end = data.find('\n', start);
      const std::string_view piece =
          data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // The quick way, without copying, is open only if nothing of this line came from an earlier
      // chunk.
      if (end != std::string_view::npos && carried.empty() && !overlong &&
          piece.size() <= FEED_LINE_MAX_BYTES) {
        take_line(piece);  // a whole line within the chunk, taken where it lies
        line_at = offset + end + 1;
        start = end + 1;
        continue;
      }
      // From here on the line's text is dropped, so a line of any length takes no more memory. It
      // is counted once, when its end is found.
      if (!overlong && carried.size() + piece.size() > FEED_LINE_MAX_BYTES) {
        overlong = true;
        carried.clear();
      }
      if (!overlong) carried.append(piece);
      // The line goes on in the next chunk, and line_at still points to its start.
      if (end == std::string_view::npos) break;
      if (overlong) {
        ++feed.skipped;
      } else {
        take_line(carried);
      }
      carried.clear();
      overlong = false;
      // With chunks of 1048576 bytes, a line begun at 1048570 leaves 6 bytes carried. If its break
      // is at index 20 of the next chunk, the following line starts at 1048576 + 20 + 1 = 1048597.
      line_at = offset + end + 1;
      start = end + 1;
    }
    // A read that does not fill the chunk marks the end. A file that fills its last chunk exactly
    // takes one more read, which gives 0 bytes.
    if (n.value() < chunk.size()) break;
    offset += n.value();
  }
  if (overlong) {
    ++feed.skipped;
  } else if (!carried.empty()) {
    take_line(carried);  // the last line, without its line break
  }
  // Done for all kinds, including those that got no entry.
  for (const DigestKind kind : DIGEST_KINDS) feed.table(kind).finish();
  return feed;
}

}  // namespace quillo
