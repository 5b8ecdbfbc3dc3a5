// The cache file: a header, fixed-size little-endian records from the least recently used
// on, and a checksum over both. Nothing of a file is taken before all of it has passed.
//
//   header (24 bytes)   "QLVC", format version u32, program version hash u64,
//                       record size u32, record count u32
//   record (57 bytes)   volume u64, file u64, version hash u64 (size, modification and
//                       change time), generation u32, rules generation u32, MD5, SHA-1 and
//                       SHA-256 prefixes u64, flags u8
//   checksum (8 bytes)  checksum64 of all bytes before it

#include <algorithm>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/fs_ops.h"
#include "platform/hash64.h"
#include "protection/verdict_cache.h"

#ifndef QUILLO_PROGRAM_VERSION
#error "QUILLO_PROGRAM_VERSION names the program's version"
#endif

namespace quillo {
namespace {

constexpr char MAGIC[4] = {'Q', 'L', 'V', 'C'};
constexpr std::uint32_t FORMAT_VERSION = 1;
constexpr std::size_t HEADER_BYTES = 24;
constexpr std::size_t RECORD_BYTES = 57;
constexpr std::size_t CHECKSUM_BYTES = 8;

// Verdicts of another version of the program are not trusted: its judging may differ.
std::uint64_t program_version_hash() { return checksum64(QUILLO_PROGRAM_VERSION); }

std::size_t file_bytes_for(std::size_t records) {
  return HEADER_BYTES + records * RECORD_BYTES + CHECKSUM_BYTES;
}

char* put_le(char* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *out++ = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::uint32_t load_le32(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The cache file read whole; a file far larger than any cache of this capacity is refused
// unread.
class FileReader : public VerdictCache::Reader {
 public:
  explicit FileReader(std::size_t capacity) : capacity_(capacity) {}
  Result<std::string> read(const std::filesystem::path& file) override {
    return read_file_bytes(file,
                           file_bytes_for(4 * std::max(capacity_, VerdictCache::DEFAULT_CAPACITY)));
  }

 private:
  std::size_t capacity_;
};

}  // namespace

std::string VerdictCache::_serialise() const {
  // Least recently used first, so that loading gives back the order of use.
  std::vector<std::uint64_t> order;
  order.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    order.push_back((std::uint64_t{entries_[i].used} << 32) | i);
  }
  std::sort(order.begin(), order.end());
  std::string bytes(file_bytes_for(entries_.size()), '\0');
  char* out = bytes.data();
  out = std::copy(std::begin(MAGIC), std::end(MAGIC), out);
  out = put_le(out, FORMAT_VERSION, 4);
  out = put_le(out, program_version_hash(), 8);
  out = put_le(out, RECORD_BYTES, 4);
  out = put_le(out, entries_.size(), 4);
  for (const std::uint64_t key : order) {
    const Entry& e = entries_[key & 0xFFFFFFFFu];
    out = put_le(out, volumes_[e.volume], 8);
    out = put_le(out, e.file, 8);
    out = put_le(out, e.version, 8);
    out = put_le(out, e.generation, 4);
    out = put_le(out, e.rules_generation, 4);
    out = put_le(out, e.md5_prefix, 8);
    out = put_le(out, e.sha1_prefix, 8);
    out = put_le(out, e.sha256_prefix, 8);
    out = put_le(out, e.flags, 1);
  }
  const std::size_t summed = bytes.size() - CHECKSUM_BYTES;
  put_le(out, checksum64(std::string_view(bytes.data(), summed)), 8);
  return bytes;
}

bool VerdictCache::_parse(std::string_view bytes, std::string& why, bool& other_version) {
  if (bytes.size() >= sizeof MAGIC && std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) {
    why = "标识不符";
    return false;
  }
  if (bytes.size() < file_bytes_for(0)) {
    why = "文件不完整";
    return false;
  }
  const char* p = bytes.data();
  if (load_le32(p + 4) != FORMAT_VERSION || load_le64(p + 8) != program_version_hash()) {
    other_version = true;
    return false;
  }
  if (load_le32(p + 16) != RECORD_BYTES) {
    why = "记录大小不符";
    return false;
  }
  const std::size_t count = load_le32(p + 20);
  if (bytes.size() != file_bytes_for(count)) {
    why = bytes.size() < file_bytes_for(count) ? "文件不完整" : "长度与条目数不符";
    return false;
  }
  const std::size_t summed = bytes.size() - CHECKSUM_BYTES;
  if (checksum64(bytes.substr(0, summed)) != load_le64(p + summed)) {
    why = "校验和不符";
    return false;
  }
  // More than this cache holds: the most recently used are kept.
  const std::size_t kept = std::min(count, capacity_);
  if (kept == 0) return true;
  entries_.reserve(kept);
  _rebuild_index(kept);
  for (const char* r = p + HEADER_BYTES + (count - kept) * RECORD_BYTES; r < p + summed;
       r += RECORD_BYTES) {
    Entry e;
    e.file = load_le64(r + 8);
    e.version = load_le64(r + 16);
    e.generation = load_le32(r + 24);
    e.rules_generation = load_le32(r + 28);
    e.md5_prefix = load_le64(r + 32);
    e.sha1_prefix = load_le64(r + 40);
    e.sha256_prefix = load_le64(r + 48);
    e.flags = static_cast<std::uint8_t>(r[56]);
    e.used = ++clock_;
    _append(e, load_le64(r));
  }
  return true;
}

VerdictCache VerdictCache::load(const std::filesystem::path& file, std::size_t capacity,
                                Reader* reader) {
  VerdictCache cache(capacity);
  FileReader own(cache.capacity_);
  const Result<std::string> bytes = (reader ? *reader : own).read(file);
  if (!bytes && !bytes.is(QuilloError::too_large)) {
    if (bytes.is(std::errc::no_such_file_or_directory)) return cache;
    console_line("⚠️ 实时防护的判定缓存无法读取，已忽略: " + utf8_text(file) +
                 " (" + bytes.error() + ")");
    return cache;
  }
  std::string why = bytes ? std::string() : bytes.error();
  bool other_version = false;
  if (bytes && cache._parse(bytes.value(), why, other_version)) return cache;
  // Nothing of it was taken; the next save replaces it.
  ++cache.changes_;
  console_line(other_version
                   ? std::string("ℹ️ 实时防护的判定缓存来自其他版本，已丢弃")
                   : "⚠️ 实时防护的判定缓存已损坏，已丢弃: " + utf8_text(file) +
                         " (" + why + ")");
  return cache;
}

Status VerdictCache::save(const std::filesystem::path& file) {
  std::string bytes;
  std::uint64_t changes = 0;
  {
    const std::lock_guard lock(mutex_);
    bytes = _serialise();
    changes = changes_;
  }
  const auto failed = [&file](const Status& status) {
    return Status::failure("写入判定缓存失败: " + utf8_text(file) + ": " + status.error(),
                           status.code());
  };
  if (const Status made = create_folders(file.parent_path()); !made) return failed(made);
  if (const Status written = write_file_atomic(file, bytes); !written) return failed(written);
  const std::lock_guard lock(mutex_);
  saved_changes_ = changes;
  return {};
}

}  // namespace quillo
