// The cache file: a header, fixed-size little-endian records from the least recently used
// on, and a checksum over both. Nothing of a file is used before all of it has passed.
//
//   header (24 bytes)   "QLVC", format version u32, program version hash u64,
//                       record size u32, record count u32
//   record (57 bytes)   volume u64, file u64, version hash u64 (size, modification and
//                       change time), generation u32, rules generation u32, MD5, SHA-1 and
//                       SHA-256 prefixes u64, flags u8
//   checksum (8 bytes)  checksum64 of all bytes before it

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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

// Reads the file through the file system; a file far larger than any cache of this capacity
// is refused unread.
class FileReader : public VerdictCache::Reader {
 public:
  Status read(const std::filesystem::path& file, std::uintmax_t max_bytes,
              const FilePartTaker& take) override {
    return read_file_parts(file, max_bytes, take);
  }
};

}  // namespace

// Checks the file as its parts come. The entries go into the cache at once, so that no copy
// of the file is held; should any check fail, on the way or at the end, the load clears them
// again before anyone could use them.
class VerdictCache::FileLoad {
 public:
  explicit FileLoad(VerdictCache& cache) : cache_(cache) {}

  // False once the file has failed a check: nothing more need be read.
  bool take(std::string_view part) {
    while (!part.empty() && !failed_) {
      if (!header_taken_) {
        take_header(part);
      } else if (records_left_ > 0) {
        take_records(part);
      } else {
        // The checksum, and nothing after it.
        const std::size_t n = std::min(part.size(), CHECKSUM_BYTES - trailer_.size());
        if (n == 0) return fail("长度与条目数不符");
        trailer_.append(part.substr(0, n));
        part.remove_prefix(n);
      }
    }
    return !failed_;
  }

  // After the last part: whether all of the file has passed.
  bool finish() {
    if (failed_) return false;
    if (!header_taken_ || records_left_ > 0 || trailer_.size() < CHECKSUM_BYTES) {
      return fail("文件不完整");
    }
    if (sum_.finish() != load_le64(trailer_.data())) return fail("校验和不符");
    return true;
  }

  bool failed() const { return failed_; }
  bool other_version() const { return other_version_; }
  const std::string& why() const { return why_; }

 private:
  bool fail(const char* why) {
    why_ = why;
    failed_ = true;
    return false;
  }

  void take_header(std::string_view& part) {
    const std::string_view piece = part.substr(0, HEADER_BYTES - head_.size());
    head_.append(piece);
    sum_.add(piece);
    part.remove_prefix(piece.size());
    if (head_.size() >= sizeof MAGIC && std::memcmp(head_.data(), MAGIC, sizeof MAGIC) != 0) {
      fail("标识不符");
      return;
    }
    if (head_.size() < HEADER_BYTES) return;
    const char* p = head_.data();
    if (load_le32(p + 4) != FORMAT_VERSION || load_le64(p + 8) != program_version_hash()) {
      other_version_ = failed_ = true;
      return;
    }
    if (load_le32(p + 16) != RECORD_BYTES) {
      fail("记录大小不符");
      return;
    }
    records_left_ = load_le32(p + 20);
    // More than this cache holds: the most recently used, which come last, are kept.
    const std::size_t kept = std::min(records_left_, cache_.capacity_);
    skipped_ = records_left_ - kept;
    if (kept > 0) {
      // Room for an eighth more beside, so that the first files judged after the load do not
      // move every entry at once.
      const std::size_t room = std::min(cache_.capacity_, kept + kept / 8);
      cache_.entries_.reserve(room);
      cache_._rebuild_index(room);
    }
    header_taken_ = true;
  }

  // Whole records straight from the part; one cut by the end of a part goes through record_.
  void take_records(std::string_view& part) {
    if (!record_.empty() || part.size() < RECORD_BYTES) {
      const std::string_view piece = part.substr(0, RECORD_BYTES - record_.size());
      record_.append(piece);
      sum_.add(piece);
      part.remove_prefix(piece.size());
      if (record_.size() == RECORD_BYTES) {
        take_record(record_.data());
        record_.clear();
      }
      return;
    }
    const std::size_t whole = std::min(part.size() / RECORD_BYTES, records_left_);
    sum_.add(part.substr(0, whole * RECORD_BYTES));
    for (std::size_t i = 0; i < whole; ++i) take_record(part.data() + i * RECORD_BYTES);
    part.remove_prefix(whole * RECORD_BYTES);
  }

  void take_record(const char* r) {
    --records_left_;
    if (skipped_ > 0) {
      --skipped_;
      return;
    }
    Entry e;
    e.file = load_le64(r + 8);
    e.version = load_le64(r + 16);
    e.generation = load_le32(r + 24);
    e.rules_generation = load_le32(r + 28);
    e.md5_prefix = load_le64(r + 32);
    e.sha1_prefix = load_le64(r + 40);
    e.sha256_prefix = load_le64(r + 48);
    e.flags = static_cast<std::uint8_t>(r[56]);
    e.used = ++cache_.clock_;
    cache_._append(e, load_le64(r));
  }

  VerdictCache& cache_;
  Checksum64 sum_;
  std::string head_, record_, trailer_;
  bool header_taken_ = false;
  std::size_t records_left_ = 0, skipped_ = 0;
  bool failed_ = false, other_version_ = false;
  std::string why_;
};

// Writes the entries out a part at a time, least recently used first, so that loading gives
// back the order of use. The cache stays locked from the first part to the last, and is
// free again before the disk syncs the file.
class VerdictCache::FileSave {
 public:
  explicit FileSave(VerdictCache& cache) : cache_(cache) {
    cache_.saving_ = true;
    lock_ = std::unique_lock(cache_.mutex_);
    changes_ = cache_.changes_;
    order_.reserve(cache_.entries_.size());
    for (std::size_t i = 0; i < cache_.entries_.size(); ++i) {
      order_.push_back((std::uint64_t{cache_.entries_[i].used} << 32) | i);
    }
    std::sort(order_.begin(), order_.end());
  }
  ~FileSave() { release(); }
  FileSave(const FileSave&) = delete;
  FileSave& operator=(const FileSave&) = delete;

  std::uint64_t changes() const { return changes_; }

  // The next part of the file; an empty one after the last.
  std::string_view next() {
    part_.clear();
    if (done_) {
      release();
      return {};
    }
    if (!header_given_) {
      char head[HEADER_BYTES];
      char* out = std::copy(std::begin(MAGIC), std::end(MAGIC), head);
      out = put_le(out, FORMAT_VERSION, 4);
      out = put_le(out, program_version_hash(), 8);
      out = put_le(out, RECORD_BYTES, 4);
      put_le(out, order_.size(), 4);
      part_.append(head, HEADER_BYTES);
      header_given_ = true;
    }
    while (at_ < order_.size() && part_.size() + RECORD_BYTES <= PART_BYTES) {
      const Entry& e = cache_.entries_[order_[at_++] & 0xFFFFFFFFu];
      char record[RECORD_BYTES];
      char* out = put_le(record, cache_.volumes_[e.volume], 8);
      out = put_le(out, e.file, 8);
      out = put_le(out, e.version, 8);
      out = put_le(out, e.generation, 4);
      out = put_le(out, e.rules_generation, 4);
      out = put_le(out, e.md5_prefix, 8);
      out = put_le(out, e.sha1_prefix, 8);
      out = put_le(out, e.sha256_prefix, 8);
      put_le(out, e.flags, 1);
      part_.append(record, RECORD_BYTES);
    }
    sum_.add(part_);
    if (at_ == order_.size()) {
      char sum[CHECKSUM_BYTES];
      put_le(sum, sum_.finish(), 8);
      part_.append(sum, CHECKSUM_BYTES);
      done_ = true;
    }
    return part_;
  }

 private:
  static constexpr std::size_t PART_BYTES = std::size_t{1} << 20;

  void release() {
    if (!lock_.owns_lock()) return;
    lock_.unlock();
    cache_.saving_ = false;
  }

  VerdictCache& cache_;
  std::unique_lock<std::mutex> lock_;
  std::uint64_t changes_ = 0;
  std::vector<std::uint64_t> order_;  // use stamp and place of each entry
  std::size_t at_ = 0;
  bool header_given_ = false, done_ = false;
  Checksum64 sum_;
  std::string part_;
};

VerdictCache VerdictCache::load(const std::filesystem::path& file, std::size_t capacity,
                                Reader* reader) {
  VerdictCache cache(capacity);
  FileReader own;
  FileLoad parsed(cache);
  const Status read =
      (reader ? *reader : own)
          .read(file, file_bytes_for(4 * std::max(cache.capacity_, DEFAULT_CAPACITY)),
                [&parsed](std::string_view part, std::uintmax_t) {
                  return parsed.take(part) ? Status{} : Status::failure("");
                });
  if (!read && !parsed.failed() && !read.is(QuilloError::too_large)) {
    if (read.is(std::errc::no_such_file_or_directory)) return cache;
    console_line("⚠️ 实时防护的判定缓存无法读取，已忽略: " + utf8_text(file) +
                 " (" + read.error() + ")");
    return cache;
  }
  if (read && parsed.finish()) return cache;
  // Nothing of it is kept; the next save replaces it.
  cache._clear();
  ++cache.changes_;
  const std::string why = parsed.failed() ? parsed.why() : read.error();
  console_line(parsed.other_version()
                   ? std::string("ℹ️ 实时防护的判定缓存来自其他版本，已丢弃")
                   : "⚠️ 实时防护的判定缓存已损坏，已丢弃: " + utf8_text(file) +
                         " (" + why + ")");
  return cache;
}

Status VerdictCache::save(const std::filesystem::path& file) {
  const auto failed = [&file](const Status& status) {
    return Status::failure("写入判定缓存失败: " + utf8_text(file) + ": " + status.error(),
                           status.code());
  };
  if (const Status made = create_folders(file.parent_path()); !made) return failed(made);
  std::uint64_t changes = 0;
  Status written;
  {
    FileSave out(*this);
    changes = out.changes();
    written = write_file_atomic_parts(file, [&out] { return out.next(); });
  }
  if (!written) return failed(written);
  const std::lock_guard lock(mutex_);
  saved_changes_ = changes;
  return {};
}

}  // namespace quillo
