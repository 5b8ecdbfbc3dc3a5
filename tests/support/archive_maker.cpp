/*
 * Builds archives in memory as byte strings for tests. make_archive drives libarchive's writer,
 * which hands its output to append, while the other zip and tar builders lay out their bytes by
 * hand to control overlaps, nesting and exact name bytes. The bomb uses both ways: it cuts a
 * deflate stream out of a zip that make_archive wrote and sets it behind hand-written headers. No
 * state is kept between calls.
 */
#include "support/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <stdexcept>

namespace quillo::testing {
namespace {

// libarchive's write callback: `data` is the string whose address make_archive gave to
// archive_write_open. Returning the full length tells the library that all of the block was taken.
la_ssize_t append(struct archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// libarchive's codes fall from ARCHIVE_OK (0) through ARCHIVE_WARN (-20) to ARCHIVE_FATAL (-30),
// so a warning passes and only worse results throw. The library may have no error text, hence the
// "?".
void check(struct archive* a, int status, const char* step) {
  if (status < ARCHIVE_WARN) {
    throw std::runtime_error(std::string(step) + ": " +
                             (archive_error_string(a) ? archive_error_string(a) : "?"));
  }
}

}  // namespace

std::string make_archive(const std::vector<ArchiveEntry>& entries, const std::string& format,
                         const std::string& filter, const std::string& passphrase) {
  std::string out;
  struct archive* a = archive_write_new();
  check(a, archive_write_set_format_by_name(a, format.c_str()), "format");
  if (!filter.empty()) check(a, archive_write_add_filter_by_name(a, filter.c_str()), "filter");
  if (!passphrase.empty()) {
    check(a, archive_write_set_options(a, "zip:encryption=zipcrypt"), "encryption");
    check(a, archive_write_set_passphrase(a, passphrase.c_str()), "passphrase");
  }
  // Otherwise libarchive pads the last block to the full block size; with 1 the string ends where
  // the archive does.
  check(a, archive_write_set_bytes_in_last_block(a, 1), "block");
  check(a, archive_write_open(a, &out, nullptr, append, nullptr), "open");
  for (const ArchiveEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is part of the header, so it must be known before archive_write_header.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Kind::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, 0x0103);  // what /dev/null is
        break;
    }
    check(a, archive_write_header(a, entry), "header");
    if (e.kind == ArchiveEntry::Kind::file && !e.data.empty()) {
      // archive_write_data returns a byte count, not a status, so a negative result is passed on
      // as ARCHIVE_FATAL to make check throw with the library's text.
      if (archive_write_data(a, e.data.data(), e.data.size()) < 0) check(a, ARCHIVE_FATAL, "data");
    }
    archive_entry_free(entry);
  }
  // Closing still writes to `out`, for example a zip's central directory, so the string is
  // complete only after this.
  check(a, archive_write_close(a), "close");
  archive_write_free(a);
  return out;
}

namespace {

// Low byte first, as zip stores its numbers: 0x0800 becomes 00 08. Bits above the sixteenth are
// dropped.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Goes from the highest byte down to `at`. The cast keeps a byte of 0x80 or more from being
// sign-extended over the bits already read. The caller sees to it that four bytes are there.
std::uint32_t get32(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

// The raw deflate stream of `zeros` zero bytes, as libarchive's zip writer makes it.
std::string deflated_zeros(std::size_t zeros) {
  const std::string zip = make_archive({{"k", std::string(zeros, '\0')}}, "zip");
  // The central directory entry gives the compressed size; the data follows the local
  // header, whose name and extra field lengths say where.
  const std::size_t central = zip.find("PK\x01\x02");
  // The directory is written after the data, so its size is final; a local header may leave the
  // size to a descriptor behind the data.
  const std::uint32_t compressed = get32(zip, central + 20);
  const std::size_t name_length =
      static_cast<unsigned char>(zip[26]) | static_cast<unsigned char>(zip[27]) << 8;
  const std::size_t extra_length =
      static_cast<unsigned char>(zip[28]) | static_cast<unsigned char>(zip[29]) << 8;
  // A local header has 30 fixed bytes. With the name "k" and, say, 28 bytes of extra field, the
  // data would start at 30 + 1 + 28 = 59.
  return zip.substr(30 + name_length + extra_length, compressed);
}

// The fixed part comes to 30 bytes, a number that overlapping_zip_bomb relies on when it works out
// its sizes.
std::string local_header(const std::string& name, std::uint32_t compressed, std::uint32_t size) {
  std::string h = "PK\x03\x04";
  put16(h, 20);  // version needed
  put16(h, 0);   // flags
  put16(h, 8);   // deflate
  put32(h, 0);   // time and date
  put32(h, 0);   // CRC, wrong on purpose
  put32(h, compressed);
  put32(h, size);
  put16(h, static_cast<std::uint32_t>(name.size()));
  put16(h, 0);
  return h + name;
}

// Fills the digits from the right and leaves leading zeros. `width` counts the closing NUL, so
// octal(0644, 8) is "0000644" and a NUL; digits that do not fit are lost.
std::string octal(std::uint64_t value, std::size_t width) {
  std::string text(width - 1, '0');
  for (std::size_t i = width - 1; i-- > 0 && value > 0; value >>= 3) {
    text[i] = static_cast<char>('0' + (value & 7));
  }
  return text + '\0';
}

// Each text put in is as long as the bytes it replaces, which keeps the block at 512 bytes. A name
// may have at most 100 bytes, or the mode overwrites its end.
std::string tar_header(const std::string& name, std::uint64_t size) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 8, octal(0644, 8));
  h.replace(108, 8, octal(0, 8));
  h.replace(116, 8, octal(0, 8));
  h.replace(124, 12, octal(size, 12));
  h.replace(136, 12, octal(1700000000, 12));
  h[156] = '0';
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  // The checksum is taken with its own field read as eight spaces, so they must be in place before
  // the sum. The largest possible sum, 512 * 255, still fits the six octal digits written below.
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (const char c : h) sum += static_cast<unsigned char>(c);
  h.replace(148, 8, octal(sum, 7) + " ");
  return h;
}

}  // namespace

// Works out the sizes from back to front, then writes front to back, because each header states
// the length of everything behind it. With two entries and a stream of K bytes, "bomb1" has K and
// `zeros`, and "bomb0" has K + 5 + 35 and `zeros` + 35. Sizes and offsets must fit 32 bits, the
// entry count 16.
std::string overlapping_zip_bomb(std::size_t entries, std::size_t zeros) {
  const std::string kernel = deflated_zeros(zeros);
  std::vector<std::string> names, headers;
  for (std::size_t i = 0; i < entries; ++i) names.push_back("bomb" + std::to_string(i));
  // From the last entry back: each quotes the headers after it, then the shared stream.
  std::vector<std::uint32_t> compressed(entries), size(entries);
  std::uint32_t tail_compressed = static_cast<std::uint32_t>(kernel.size());
  std::uint32_t tail_size = static_cast<std::uint32_t>(zeros);
  for (std::size_t i = entries; i-- > 0;) {
    compressed[i] = tail_compressed;
    size[i] = tail_size;
    const std::uint32_t header_bytes = static_cast<std::uint32_t>(30 + names[i].size());
    // The next entry (i - 1) quotes this header in a stored block of 5 bytes more.
    tail_compressed += 5 + header_bytes;
    // The quoted header comes out when inflated, but the five bytes that frame it do not, so this
    // size grows by less.
    tail_size += header_bytes;
  }
  std::string zip;
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string header = local_header(names[i], compressed[i], size[i]);
    if (i > 0) {
      // A stored block that is not the last: its length, and that length inverted.
      zip.push_back('\0');
      put16(zip, static_cast<std::uint32_t>(header.size()));
      put16(zip, static_cast<std::uint32_t>(~header.size() & 0xffff));
    }
    // Taken after the stored block's five bytes, so that it points at the header's signature.
    // Those bytes belong to the data of the entry before.
    offsets.push_back(static_cast<std::uint32_t>(zip.size()));
    zip += header;
  }
  zip += kernel;
  const std::uint32_t central_start = static_cast<std::uint32_t>(zip.size());
  for (std::size_t i = 0; i < entries; ++i) {
    std::string c = "PK\x01\x02";
    put16(c, 20);
    put16(c, 20);
    put16(c, 0);
    put16(c, 8);
    put32(c, 0);
    put32(c, 0);
    put32(c, compressed[i]);
    put32(c, size[i]);
    put16(c, static_cast<std::uint32_t>(names[i].size()));
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put32(c, 0);
    // The offset leads into the data of the entry before, for all but the first; that is what
    // makes the entries overlap.
    put32(c, offsets[i]);
    zip += c + names[i];
  }
  const std::uint32_t central_size = static_cast<std::uint32_t>(zip.size()) - central_start;
  zip += "PK\x05\x06";
  put16(zip, 0);
  put16(zip, 0);
  // The count stands twice: entries on this disk and entries in total.
  put16(zip, static_cast<std::uint32_t>(entries));
  put16(zip, static_cast<std::uint32_t>(entries));
  put32(zip, central_size);
  put32(zip, central_start);
  put16(zip, 0);
  return zip;
}

namespace {

std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch. Empty data gives 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The fields that a local header and a central directory entry share, from "version needed"
// to the extra field's length.
std::string common_fields(const ArchiveEntry& e, std::uint32_t flags) {
  std::string f;
  put16(f, 20);     // version needed
  put16(f, flags);  // general purpose
  put16(f, 0);      // stored
  put32(f, 0);      // time and date
  put32(f, crc32_of(e.data));
  put32(f, static_cast<std::uint32_t>(e.data.size()));
  put32(f, static_cast<std::uint32_t>(e.data.size()));
  put16(f, static_cast<std::uint32_t>(e.name.size()));
  put16(f, 0);
  return f;
}

}  // namespace

// One pass fills two strings: `zip` takes headers and data, `central` the directory, which is
// appended at the end. An entry's kind is not looked at; its data is stored as it is, so both size
// fields are equal.
std::string stored_zip(const std::vector<ArchiveEntry>& entries, bool utf8_flag) {
  const std::uint32_t flags = utf8_flag ? 1u << 11 : 0;
  std::string zip, central;
  for (const ArchiveEntry& e : entries) {
    const auto offset = static_cast<std::uint32_t>(zip.size());
    zip += "PK\x03\x04" + common_fields(e, flags) + e.name + e.data;
    central += "PK\x01\x02";
    put16(central, 20);  // made by MS-DOS, version 2.0
    central += common_fields(e, flags);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += e.name;
  }
  const auto central_start = static_cast<std::uint32_t>(zip.size());
  zip += central + "PK\x05\x06";
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<std::uint32_t>(entries.size()));
  put16(zip, static_cast<std::uint32_t>(entries.size()));
  put32(zip, static_cast<std::uint32_t>(central.size()));
  put32(zip, central_start);
  put16(zip, 0);
  return zip;
}

std::string nested_tar(std::size_t levels, const std::string& innermost) {
  // Each level: a header, the level below, and the two empty blocks that end a tar.
  std::vector<std::uint64_t> sizes{innermost.size()};
  // sizes[i] is the length of the tar with i levels. Two levels around 512 bytes give 512, 2048
  // and 3584, and the last is the whole output's length.
  for (std::size_t i = 0; i < levels; ++i) sizes.push_back(512 + sizes.back() + 1024);
  std::string out;
  out.reserve(static_cast<std::size_t>(sizes.back()));
  // The outermost header comes first and states the size of the tar inside it: 2048, then 512 in
  // that example.
  for (std::size_t level = levels; level > 0; --level)
    out += tar_header("nest.tar", sizes[level - 1]);
  out += innermost;
  // The end blocks of all levels lie together behind the innermost data. No padding is added,
  // which is why `innermost` must be a multiple of 512 bytes.
  out.append(1024 * levels, '\0');
  return out;
}

std::string eicar() {
  // Scanners match these 68 characters exactly; the doubled backslash is a single one in the
  // string.
  return "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

}  // namespace quillo::testing
