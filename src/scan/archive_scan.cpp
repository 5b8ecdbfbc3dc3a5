#include "scan/archive_scan.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/content_file.h"
#include "platform/text_case.h"
#include "platform/thread_locale.h"
#include "scan/archive_names.h"

namespace quillo {
namespace {

constexpr std::size_t READ_BYTES = 64 * 1024;

bool starts_with(std::span<const std::uint8_t> data, std::size_t at, std::string_view mark) {
  return data.size() >= at + mark.size() &&
         std::memcmp(data.data() + at, mark.data(), mark.size()) == 0;
}

// The legacy .lzma header: properties 0x5D (the only ones encoders write) and a dictionary
// size of 2^n or 2^n + 2^(n-1).
bool looks_like_lzma(std::span<const std::uint8_t> head) {
  if (head.size() < 13 || head[0] != 0x5D) return false;
  std::uint32_t dictionary = 0;
  for (int i = 4; i >= 1; --i) dictionary = dictionary << 8 | head[static_cast<std::size_t>(i)];
  if (dictionary < (1u << 12)) return false;
  const std::uint32_t top = 1u << (31 - __builtin_clz(dictionary));
  return dictionary == top || dictionary == top + top / 2;
}

// The old binary cpio header: a two-byte mark alone would take one file in 32,768, so the
// name it announces must be there, ended by its NUL.
bool looks_like_binary_cpio(std::span<const std::uint8_t> head) {
  if (head.size() < 28) return false;
  const bool little = head[0] == 0xC7 && head[1] == 0x71;
  const bool big = head[0] == 0x71 && head[1] == 0xC7;
  if (!little && !big) return false;
  const std::size_t name_size = little ? head[20] | head[21] << 8 : head[20] << 8 | head[21];
  return name_size >= 2 && name_size <= 1024 && 26 + name_size <= head.size() &&
         head[26 + name_size - 1] == 0;
}

// compress (.Z): its mark, then a flags byte of 9 to 16 bits with the reserved bits clear.
bool looks_like_compress(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0x1F && head[1] == 0x9D && (head[2] & 0x60) == 0 &&
         (head[2] & 0x1F) >= 9 && (head[2] & 0x1F) <= 16;
}

// uuencoded: "begin" and an octal mode, or "begin-base64" and one, at the start of a line.
bool looks_like_uuencoded(std::span<const std::uint8_t> head) {
  std::size_t at = 0;
  if (starts_with(head, 0, "begin-base64 ")) {
    at = 13;
  } else if (starts_with(head, 0, "begin ")) {
    at = 6;
  } else {
    return false;
  }
  std::size_t digits = 0;
  for (; at < head.size() && head[at] >= '0' && head[at] <= '7'; ++at) ++digits;
  return digits >= 3 && digits <= 4 && at < head.size() && head[at] == ' ';
}

// Formats enabled one by one: never all, since some read the files an archive names from
// the disk. Not cpio: libarchive 3.6's reader compares an entry's name through a pointer that
// reading the entry's link target may have moved, so a crafted cpio reads freed memory (our
// fuzzer found it); Debian's 3.6.2 still does. Nor rpm, whose payload is a cpio. Filters only
// where the library has them built in: without, it would run an outside program (lzop, where
// the library was built without liblzo2).
struct Readers {
  std::vector<int (*)(struct archive*)> formats;
  std::vector<int (*)(struct archive*)> filters;
  std::vector<std::string> names;
};

const Readers& readers() {
  static const Readers built = [] {
    Readers r;
    const std::pair<const char*, int (*)(struct archive*)> formats[] = {
        {"zip", archive_read_support_format_zip},
        {"7z", archive_read_support_format_7zip},
        {"rar", archive_read_support_format_rar},
        {"rar5", archive_read_support_format_rar5},
        {"tar", archive_read_support_format_tar},
        {"cab", archive_read_support_format_cab},
        {"iso9660", archive_read_support_format_iso9660},
        {"xar", archive_read_support_format_xar},
        {"lha", archive_read_support_format_lha},
        {"ar", archive_read_support_format_ar},
    };
    const std::pair<const char*, int (*)(struct archive*)> filters[] = {
        {"gzip", archive_read_support_filter_gzip},
        {"bzip2", archive_read_support_filter_bzip2},
        {"xz", archive_read_support_filter_xz},
        {"lzma", archive_read_support_filter_lzma},
        {"zstd", archive_read_support_filter_zstd},
        {"compress", archive_read_support_filter_compress},
        {"lz4", archive_read_support_filter_lz4},
        {"lzip", archive_read_support_filter_lzip},
        {"lzop", archive_read_support_filter_lzop},
        {"uu", archive_read_support_filter_uu},
    };
    for (const auto& [name, enable] : formats) {
      struct archive* probe = archive_read_new();
      if (probe != nullptr && enable(probe) == ARCHIVE_OK) {
        r.formats.push_back(enable);
        r.names.emplace_back(name);
      }
      archive_read_free(probe);
    }
    for (const auto& [name, enable] : filters) {
      struct archive* probe = archive_read_new();
      if (probe != nullptr && enable(probe) == ARCHIVE_OK) {
        r.filters.push_back(enable);
        r.names.emplace_back(name);
      }
      archive_read_free(probe);
    }
    return r;
  }();
  return built;
}

// Where libarchive reads from: a file through its descriptor, or bytes in memory.
class Source {
 public:
  explicit Source(const ContentFile& file)
      : file_(&file), size_(file.size()), buffer_(READ_BYTES) {}
  explicit Source(std::span<const std::uint8_t> data) : memory_(data), size_(data.size()) {}
  std::uint64_t size() const { return size_; }
  // A read of the file failed, or the file was cut short while read.
  bool failed() const { return failed_; }

  // Up to READ_BYTES at the position, moving on; -1 when the read fails or `go_on` says stop.
  la_ssize_t read(const void** out, const std::function<bool()>& go_on) {
    if (!go_on()) return -1;
    if (position_ >= size_) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(READ_BYTES, size_ - position_));
    if (file_ == nullptr) {
      *out = memory_.data() + position_;
      position_ += n;
      return static_cast<la_ssize_t>(n);
    }
    const Result<std::size_t> got = file_->read_at(position_, buffer_.data(), n);
    if (!got) {
      failed_ = true;
      return -1;
    }
    *out = buffer_.data();
    position_ += got.value();
    if (got.value() == 0) {
      position_ = size_;  // cut short meanwhile
      failed_ = true;
    }
    return static_cast<la_ssize_t>(got.value());
  }
  // The n bytes at the offset, leaving the position as it is.
  bool bytes_at(std::uint64_t offset, std::size_t n, std::string& out) const {
    if (offset > size_ || n > size_ - offset) return false;
    out.resize(n);
    if (file_ == nullptr) {
      std::memcpy(out.data(), memory_.data() + offset, n);
      return true;
    }
    for (std::size_t done = 0; done < n;) {
      const Result<std::size_t> got = file_->read_at(offset + done, out.data() + done, n - done);
      if (!got || got.value() == 0) return false;
      done += got.value();
    }
    return true;
  }
  la_int64_t seek(la_int64_t offset, int whence) {
    const la_int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<la_int64_t>(position_)
                                                 : static_cast<la_int64_t>(size_);
    const la_int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    position_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(target), size_);
    return static_cast<la_int64_t>(position_);
  }
  la_int64_t skip(la_int64_t request) {
    if (request <= 0) return 0;
    const std::uint64_t step =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(request), size_ - position_);
    position_ += step;
    return static_cast<la_int64_t>(step);
  }

 private:
  const ContentFile* file_ = nullptr;
  std::span<const std::uint8_t> memory_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> buffer_;  // for a file only
  bool failed_ = false;
};

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// The name of the one member of a compressed stream: its container's name without the
// compression's extension.
std::string stream_member_name(std::string_view container) {
  static constexpr std::pair<std::string_view, std::string_view> endings[] = {
      {".tgz", ".tar"}, {".tbz2", ".tar"}, {".txz", ".tar"}, {".gz", ""},   {".bz2", ""},
      {".xz", ""},      {".lzma", ""},     {".zst", ""},     {".zstd", ""}, {".z", ""},
      {".lz4", ""},     {".lz", ""},       {".lzo", ""},     {".uu", ""},   {".uue", ""}};
  const std::string lower = to_lower_text(container);
  for (const auto& [ending, replacement] : endings) {
    if (lower.size() > ending.size() && lower.ends_with(ending)) {
      return std::string(container.substr(0, container.size() - ending.size())) +
             std::string(replacement);
    }
  }
  return "data";
}

std::string last_name(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

class ArchiveWalk {
 public:
  ArchiveWalk(const ArchiveLimits& limits, MemberJudge& judge,
              const std::function<bool()>& keep_going, std::uint64_t archive_bytes,
              bool utf8_locale)
      : utf8_locale_(utf8_locale),
        limits_(limits),
        judge_(judge),
        keep_going_(keep_going),
        archive_bytes_(archive_bytes),
        deadline_(std::chrono::steady_clock::now() + limits.time) {}

  // A compressed stream is read as the archive it holds, if any; one that holds no entry
  // (tar takes a stream that starts with a zero block for an empty archive) is read again as
  // the one stream it is, so that its bytes are judged.
  void walk(Source& source, ContainerKind kind, const std::string& prefix,
            const std::string& container_name, int depth, bool stream_only = false) {
    std::unique_ptr<struct archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return;
    if (!stream_only) {
      for (const auto enable : readers().formats) (void)enable(a.get());
    }
    for (const auto enable : readers().filters) (void)enable(a.get());
    if (kind == ContainerKind::compressed) (void)archive_read_support_format_raw(a.get());
    Callbacks callbacks{&source, this};
    (void)archive_read_set_seek_callback(a.get(), &Callbacks::seek);
    if (archive_read_open2(a.get(), &callbacks, nullptr, &Callbacks::read, &Callbacks::skip,
                           nullptr) != ARCHIVE_OK) {
      stopped_by_limit();  // not an archive after all, unless a limit ended the look
      return;
    }
    if (prefix.empty()) outcome_.opened = true;
    std::vector<std::uint8_t> buffer;
    std::optional<std::set<std::string>> code_page_names;  // of a zip, read when first asked
    const auto stored_as_bytes = [&](std::string_view name) {
      if ((archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP) return false;
      if (!code_page_names) {
        code_page_names = zip_code_page_names(
            source.size(), [&source](std::uint64_t offset, std::size_t n, std::string& out) {
              return source.bytes_at(offset, n, out);
            });
      }
      return code_page_names->contains(std::string(name));
    };
    bool any_entry = false;
    while (!done()) {
      struct archive_entry* entry = nullptr;
      const int header = archive_read_next_header(a.get(), &entry);
      if (header == ARCHIVE_EOF) {
        if (!any_entry && kind == ContainerKind::compressed && !stream_only &&
            archive_format(a.get()) != ARCHIVE_FORMAT_RAW) {
          a.reset();
          (void)source.seek(0, SEEK_SET);
          walk(source, kind, prefix, container_name, depth, true);
        }
        return;
      }
      any_entry = true;
      if (header < ARCHIVE_WARN || entry == nullptr) {
        if (!stopped_by_limit()) damaged(a.get(), prefix);
        return;
      }
      if (++outcome_.members > limits_.members) {
        note_limit("成员超过 " + std::to_string(limits_.members) + " 个");
        return;
      }
      if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
        continue;
      }
      const std::string entry_path =
          archive_format(a.get()) == ARCHIVE_FORMAT_RAW
              ? stream_member_name(container_name)
              : member_name_text(archive_entry_pathname(entry), archive_entry_pathname_w(entry),
                                 utf8_locale_, stored_as_bytes);
      ArchiveMember member;
      member.path = prefix.empty() ? entry_path : prefix + "!" + entry_path;
      member.name = last_name(entry_path);
      ContainerKind inner = ContainerKind::none;
      if (archive_entry_is_data_encrypted(entry)) {
        // Its content cannot be read; its name still can.
        if (outcome_.encrypted.empty()) outcome_.encrypted = member.path;
        buffer.clear();
      } else {
        const std::optional<std::uint64_t> declared =
            archive_entry_size_is_set(entry)
                ? std::optional<std::uint64_t>(
                      static_cast<std::uint64_t>(archive_entry_size(entry)))
                : std::nullopt;
        inner = read_member(a.get(), member, buffer, depth, declared);
        if (done()) return;
        if (inner == ContainerKind::none && outcome_.unopened.empty()) {
          if (std::optional<std::string> format = unopened_container(buffer)) {
            outcome_.unopened = member.path + " (" + *format + ")";
          }
        }
      }
      member.data = buffer;
      if (std::optional<MemberFinding> found = judge_.judge(member)) {
        if (found->strong) {
          outcome_.strong = with_member(found->verdict, member.path);
          return;
        }
        if (!outcome_.weak) outcome_.weak = with_member(found->verdict, member.path);
      }
      if (inner != ContainerKind::none && !member.complete) unread_archive_ = true;
      if (inner == ContainerKind::none || !member.complete) continue;
      if (depth + 1 > limits_.depth) {
        note_limit("嵌套超过 " + std::to_string(limits_.depth) + " 层");
        continue;
      }
      Source nested{std::span<const std::uint8_t>(buffer)};
      walk(nested, inner, member.path, member.name, depth + 1);
    }
  }

  ArchiveOutcome take(const Source& source) {
    outcome_.whole = !stop_ && !unread_archive_ && !source.failed() && !outcome_.strong &&
                     outcome_.limit.empty() && outcome_.encrypted.empty() &&
                     outcome_.unreadable.empty() && outcome_.unopened.empty();
    return std::move(outcome_);
  }

 private:
  struct Callbacks {
    Source* source;
    ArchiveWalk* walk;
    static la_ssize_t read(struct archive*, void* data, const void** out) {
      auto* c = static_cast<Callbacks*>(data);
      return c->source->read(out, [c] { return !c->walk->over_time(); });
    }
    static la_int64_t seek(struct archive*, void* data, la_int64_t offset, int whence) {
      auto* c = static_cast<Callbacks*>(data);
      if (c->walk->over_time()) return ARCHIVE_FATAL;
      return c->source->seek(offset, whence);
    }
    static la_int64_t skip(struct archive*, void* data, la_int64_t request) {
      auto* c = static_cast<Callbacks*>(data);
      if (c->walk->over_time()) return ARCHIVE_FATAL;
      return c->source->skip(request);
    }
  };

  // Reads the member's first bytes, and all of it (to the member limit) when the judge wants
  // it or it is an archive in turn; returns what its first bytes say it is.
  // A member never gives more than its entry declares: libarchive 3.6's xar reader hands
  // on the bytes of the member before it as well.
  ContainerKind read_member(struct archive* a, ArchiveMember& member,
                            std::vector<std::uint8_t>& buffer, int depth,
                            std::optional<std::uint64_t> declared) {
    buffer.clear();
    member.complete = false;
    ContainerKind inner = ContainerKind::none;
    bool sniffed = false;
    bool wanted = judge_.wants_content(member.name);
    std::uint8_t* const chunk = chunk_.data();
    while (!done()) {
      const la_ssize_t n =
          declared && buffer.size() >= *declared ? 0 : archive_read_data(a, chunk, chunk_.size());
      if (n == 0) {
        if (declared && buffer.size() > *declared)
          buffer.resize(static_cast<std::size_t>(*declared));
        member.complete = true;
        if (!sniffed) inner = sniff_container(buffer);
        return inner;
      }
      if (n < 0) {
        if (stopped_by_limit()) return ContainerKind::none;
        damaged(a, member.path);
        if (n == ARCHIVE_FATAL) stop_ = true;
        return ContainerKind::none;
      }
      if (!count(static_cast<std::uint64_t>(n))) return ContainerKind::none;
      if (buffer.size() + static_cast<std::size_t>(n) > limits_.member_bytes) {
        note_limit("单个成员超过 " + mib(limits_.member_bytes));
        break;
      }
      buffer.insert(buffer.end(), chunk, chunk + n);
      if (!sniffed && buffer.size() >= SNIFF_BYTES) {
        sniffed = true;
        inner = sniff_container(buffer);
        wanted = wanted || (inner != ContainerKind::none && depth + 1 <= limits_.depth);
        if (!wanted) {
          buffer.resize(SNIFF_BYTES);
          break;
        }
      }
    }
    if (!done()) (void)archive_read_data_skip(a);
    return inner;
  }

  // Counts extracted bytes against the archive's limits; false once one is reached.
  bool count(std::uint64_t bytes) {
    extracted_ += bytes;
    if (extracted_ > limits_.total_bytes) {
      note_limit("解压总量超过 " + mib(limits_.total_bytes));
      stop_ = true;
    } else if (extracted_ > limits_.ratio_floor &&
               extracted_ / std::max<std::uint64_t>(archive_bytes_, 1) > limits_.ratio) {
      note_limit("压缩比超过 " + std::to_string(limits_.ratio) + ":1");
      stop_ = true;
    } else if (over_time()) {
      stop_ = true;
    }
    return !stop_;
  }

  bool over_time() {
    if (keep_going_ && !keep_going_()) {
      stop_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() <= deadline_) return false;
    note_limit("用时超过 " + std::to_string(limits_.time.count() / 1000) + " 秒");
    stop_ = true;
    return true;
  }

  bool done() const { return stop_ || outcome_.strong.has_value(); }
  // Whether the walk was ended by a limit or a stop rather than by the archive itself.
  bool stopped_by_limit() const { return stop_; }

  void note_limit(std::string text) {
    if (outcome_.limit.empty()) outcome_.limit = std::move(text);
  }

  void damaged(struct archive* a, const std::string& prefix) {
    if (!outcome_.unreadable.empty()) return;
    const char* error = archive_error_string(a);
    std::string text = valid_utf8_or_replaced(error != nullptr ? error : "未知错误");
    if (!prefix.empty()) text = prefix + ": " + text;
    outcome_.unreadable = std::move(text);
    if (archive_read_has_encrypted_entries(a) > 0 && outcome_.encrypted.empty()) {
      outcome_.encrypted = prefix.empty() ? std::string("(全部)") : prefix;
    }
  }

  static CheckVerdict with_member(CheckVerdict verdict, const std::string& member) {
    verdict.reason += " [压缩包内: " + member + "]";
    auto details = verdict.details ? std::make_shared<VerdictDetails>(*verdict.details)
                                   : std::make_shared<VerdictDetails>();
    details->member = member;
    verdict.details = std::move(details);
    return verdict;
  }

  bool utf8_locale_;
  const ArchiveLimits& limits_;
  MemberJudge& judge_;
  const std::function<bool()>& keep_going_;
  std::uint64_t archive_bytes_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t extracted_ = 0;
  bool stop_ = false;
  bool unread_archive_ = false;  // a member that is an archive was not read whole
  std::vector<std::uint8_t> chunk_ = std::vector<std::uint8_t>(READ_BYTES);
  ArchiveOutcome outcome_;
};

}  // namespace

ContainerKind sniff_container(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  static constexpr std::string_view archives[] = {
      "PK\x03\x04"sv,       "PK\x05\x06"sv,           "PK\x07\x08"sv,   "7z\xBC\xAF\x27\x1C"sv,
      "Rar!\x1A\x07\x00"sv, "Rar!\x1A\x07\x01\x00"sv, "MSCF\0\0\0\0"sv, "xar!"sv,
      "!<arch>\n"sv};
  static constexpr std::string_view streams[] = {
      "\xFD"
      "7zXZ\0"sv,
      "\x28\xB5\x2F\xFD"sv, "\x04\x22\x4D\x18"sv, "LZIP\x01"sv, "\x89LZO\0\r\n\x1A\n"sv};
  for (const std::string_view mark : archives) {
    if (starts_with(head, 0, mark)) return ContainerKind::archive;
  }
  if (starts_with(head, 257, "ustar")) return ContainerKind::archive;
  if (head.size() >= 7 && head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') &&
      head[6] == '-') {
    return ContainerKind::archive;  // an LHA header
  }
  if (starts_with(head, ISO9660_MARK_AT, "CD001")) return ContainerKind::archive;
  for (const std::string_view mark : streams) {
    if (starts_with(head, 0, mark)) return ContainerKind::compressed;
  }
  // gzip: its mark, deflate, and no reserved flag.
  if (head.size() >= 10 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8 &&
      (head[3] & 0xE0) == 0) {
    return ContainerKind::compressed;
  }
  if (starts_with(head, 0, "BZh") && head.size() > 3 && head[3] >= '1' && head[3] <= '9') {
    return ContainerKind::compressed;
  }
  if (looks_like_compress(head) || looks_like_uuencoded(head)) return ContainerKind::compressed;
  return looks_like_lzma(head) ? ContainerKind::compressed : ContainerKind::none;
}

ArchiveOutcome scan_archive(const ContentFile& file, ContainerKind kind, std::string_view file_name,
                            const ArchiveLimits& limits, MemberJudge& judge,
                            const std::function<bool()>& keep_going) {
  // libarchive converts names by the thread's locale, which the program leaves as it is.
  const ThreadTextLocale names;
  Source source(file);
  ArchiveWalk walk(limits, judge, keep_going, file.size(), names.utf8());
  walk.walk(source, kind, "", std::string(file_name), 1);
  return walk.take(source);
}

ArchiveOutcome scan_archive(std::span<const std::uint8_t> data, ContainerKind kind,
                            std::string_view file_name, const ArchiveLimits& limits,
                            MemberJudge& judge, const std::function<bool()>& keep_going) {
  const ThreadTextLocale names;
  Source source(data);
  ArchiveWalk walk(limits, judge, keep_going, data.size(), names.utf8());
  walk.walk(source, kind, "", std::string(file_name), 1);
  return walk.take(source);
}

std::vector<std::string> readable_archive_formats() { return readers().names; }

std::optional<std::string> unopened_container(std::span<const std::uint8_t> head) {
  const auto read = [](std::string_view name) {
    const std::vector<std::string>& names = readers().names;
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (starts_with(head, 0, "070707") || starts_with(head, 0, "070701") ||
      starts_with(head, 0, "070702") || looks_like_binary_cpio(head)) {
    return std::string("cpio");
  }
  if (starts_with(head, 0, "\xED\xAB\xEE\xDB")) return std::string("rpm");
  if (starts_with(head, 0, "\x89LZO\0\r\n\x1A\n") && !read("lzop")) return std::string("lzop");
  if (starts_with(head, 0, "\x04\x22\x4D\x18") && !read("lz4")) return std::string("lz4");
  if (starts_with(head, 0, "LZIP\x01") && !read("lzip")) return std::string("lzip");
  return std::nullopt;
}

}  // namespace quillo
