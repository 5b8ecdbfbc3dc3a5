/*
 * Judges one file against a loaded set of signatures and returns a verdict with its reason in
 * words. check_at resets the note of unread content and runs _check_at, which opens the entry,
 * digests it by stream or from a buffer, and hands digests and bytes to by_signatures. An archive
 * then goes through scan_archive, which calls back into Members, and Members uses by_signatures
 * again on the member's bytes. What the content leaves undecided falls to _by_name. A `whole` flag
 * travels through these steps and is only ever lowered. The scanner, the buffer and the note
 * belong to the checker, so one checker can run one check at a time.
 */
#include "scan/file_checker.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string_view>

#include "platform/console.h"
#include "platform/content_file.h"
#include "platform/digest.h"
#include "platform/fs_ops.h"
#include "platform/text_case.h"
#include "scan/archive_scan.h"
#include "scan/signature_set.h"
#include "scan/yara_rules.h"

namespace quillo {
namespace {

// A buffer larger than this is given back after the file it held.
constexpr std::size_t KEPT_BUFFER_BYTES = std::size_t{8} << 20;

// The text after the last separator.
std::string_view last_component(std::string_view path) {
  // Without a separator the whole path is its own last component. A path that ends in a separator
  // gives an empty text.
  const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An empty text means the digest was not made. made_all, keep_prefixes and by_signatures all rely
// on that.
const std::string& digest_text(const FileDigests& digests, DigestKind kind) {
  return kind == DigestKind::md5    ? digests.md5
         : kind == DigestKind::sha1 ? digests.sha1
                                    : digests.sha256;
}

// The first bytes of a file, and the ISO 9660 mark far behind them, as the sniff wants them.
// `whole` becomes false when they could not be read.
// The threat verdict `reason`, resting on what `details` says.
CheckVerdict threat(std::string reason, VerdictDetails details) {
  // The details are held as shared constant data, so copies of a verdict point to the same ones
  // and none can change them.
  CheckVerdict verdict{true, std::move(reason)};
  verdict.details = std::make_shared<const VerdictDetails>(std::move(details));
  return verdict;
}

// Fills the three fields that every threat here has. The YARA case adds its own fields afterwards.
VerdictDetails resting_on(std::string kind, std::string signature, std::string source) {
  VerdictDetails details;
  details.kind = std::move(kind);
  details.signature = std::move(signature);
  details.source = std::move(source);
  return details;
}

constexpr const char* DATABASE_FILE = "virus_db.json";

// Uses MiB only when nothing would be rounded away: 8388608 gives "8 MiB", while 1500000 stays
// "1500000 字节".
std::string mib_text(std::uint64_t bytes) {
  if (bytes % (1 << 20) != 0) return std::to_string(bytes) + " 字节";
  return std::to_string(bytes >> 20) + " MiB";
}

// What the first bytes say the file is; `unopened` names a container this build does not open.
ContainerKind sniff_file(const ContentFile& file, bool& whole,
                         std::optional<std::string>& unopened) {
  std::uint8_t head[512];
  const Result<std::size_t> n = file.read_at(0, head, sizeof head);
  // A short read is measured against the smaller of the head and the file. A file of 100 bytes
  // that yields 100 is whole, one that yields 60 is not, though the bytes that came are still
  // sniffed.
  if (!n || n.value() < std::min<std::uint64_t>(sizeof head, file.size())) whole = false;
  if (!n) return ContainerKind::none;
  const std::span<const std::uint8_t> bytes(head, n.value());
  const ContainerKind kind = sniff_container(bytes);
  if (kind == ContainerKind::none) unopened = unopened_container(bytes);
  // The second read is made only when the head named no container and the file is long enough to
  // hold the mark, so a small file does not count as unread for lacking it.
  if (kind != ContainerKind::none || file.size() < SNIFF_BYTES) return kind;
  char mark[5];
  const Result<std::size_t> read = file.read_at(ISO9660_MARK_AT, mark, sizeof mark);
  if (!read || read.value() != sizeof mark) {
    whole = false;
    return ContainerKind::none;
  }
  // The mark has no terminating zero, hence a comparison of exactly five bytes.
  return std::memcmp(mark, "CD001", 5) == 0 ? ContainerKind::archive : ContainerKind::none;
}

// Whether every digest asked for was made.
bool made_all(const FileDigests& digests, unsigned kinds) {
  // Only the kinds in the mask count, so a mask of 0 is always satisfied.
  for (const DigestKind kind : DIGEST_KINDS) {
    if ((kinds & digest_bit(kind)) && digest_text(digests, kind).empty()) return false;
  }
  return true;
}

// Keeps the first 8 bytes of each digest, taken from its first 16 hex digits. A digest that was
// not made is passed over, and its field stays as _check_at reset it.
void keep_prefixes(const FileDigests& digests, ContentFacts& facts) {
  for (const DigestKind kind : DIGEST_KINDS) {
    const std::string& hex = digest_text(digests, kind);
    std::array<std::uint8_t, 8> prefix;
    if (hex.size() < 2 * prefix.size() ||
        !parse_hex_digest(std::string_view(hex).substr(0, 2 * prefix.size()), prefix.size(), false,
                          prefix.data())) {
      continue;
    }
    (kind == DigestKind::md5    ? facts.md5
     : kind == DigestKind::sha1 ? facts.sha1
                                : facts.sha256) = prefix;
  }
}

}  // namespace

std::string verdict_file_name(const std::filesystem::path& path) {
  return std::string(last_component(utf8_text(path)));
}

std::string extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // Refuses names with nothing but dots before the last dot. For "..exe" the last dot is at 1 and
  // the first other character at 2, so the result is empty. "a.tar.GZ" has its first other
  // character at 0 and goes on to give ".gz".
  if (name.find_first_not_of('.') >= dot) return {};
  return to_lower_text(name.substr(dot));
}

// The members of an archive, judged by the same signatures as files: digests and rules
// give strong verdicts, the name patterns (with heuristics) weak ones.
class FileChecker::Members : public MemberJudge {
 public:
  // Keeps references to the rules and the path, so both must outlive the scan. _check_at builds
  // one on its stack for a single archive.
  Members(FileChecker& checker, const VerdictRules& rules, const std::string& path)
      : checker_(checker), rules_(rules), path_(path) {}

  // Every member was judged as far as the signatures reach.
  bool whole() const { return whole_; }

  // Content matters when hash lists or rules exist, or when the name's extension brings the
  // database digests into play. Otherwise only the name can decide.
  bool wants_content(std::string_view name) const override {
    const SignatureSet& set = *checker_.signatures_;
    return set.feed_kinds != 0 || set.rules != nullptr || suspicious(name);
  }

  // Gives a strong finding (true) when digests or rules decide and a weak one (false) when only
  // the name does. _check_at returns a strong finding at once, but lets a weak one wait behind the
  // archive's own name.
  std::optional<MemberFinding> judge(const ArchiveMember& member) override {
    const SignatureSet& set = *checker_.signatures_;
    const bool is_suspicious = suspicious(member.name);
    // Both limits demand a complete member, because the digest of a cut one would not be the
    // digest of the real content. Its bytes can still go to the rules below.
    const bool within = member.complete && member.data.size() <= rules_.content_limit;
    const bool digests_within = member.complete && member.data.size() <= rules_.digest_limit;
    FileDigests digests;
    unsigned kinds = 0;
    if (member.complete && is_suspicious) {
      // The MD5 is needed for any suspicious extension. The SHA-256 is worth its cost only if the
      // database holds one to compare with.
      kinds |= DIGEST_MD5 | (set.signatures.sha256.holds(DigestKind::sha256) ? DIGEST_SHA256 : 0);
    }
    if (digests_within) kinds |= set.feed_kinds;
    // The limits pass over this member's lists and rules.
    if (member.complete && ((!within && set.rules) || (!digests_within && set.feed_kinds != 0))) {
      whole_ = false;
      checker_._unread("压缩包成员超过检查上限: " + member.path);
    }
    if (kinds != 0) {
      // One pass over the bytes makes every kind in the mask.
      StreamDigests made(kinds);
      made.update(member.data.data(), member.data.size());
      digests = made.finish();
      if (!made_all(digests, kinds)) whole_ = false;
    }
    // An empty or unwanted member is passed as a null pointer, which tells by_signatures to leave
    // the rules out.
    const bool scanned = wants_content(member.name) && !member.data.empty();
    // whole_ goes in by reference, so a rule scan that times out or fails on one member marks the
    // whole archive as not fully judged.
    if (std::optional<CheckVerdict> verdict =
            checker_.by_signatures(digests, is_suspicious, digests_within, member.data.size(),
                                   scanned ? member.data.data() : nullptr, member.data.size(),
                                   rules_, path_ + " [压缩包内: " + member.path + "]", whole_)) {
      return MemberFinding{std::move(*verdict), true};
    }
    if (rules_.heuristics == Heuristics::on && is_suspicious) {
      if (std::optional<CheckVerdict> verdict = checker_.by_pattern(member.name)) {
        return MemberFinding{std::move(*verdict), false};
      }
    }
    return std::nullopt;
  }

 private:
  bool suspicious(std::string_view name) const {
    return checker_.signatures_->suspicious_name(name);
  }

  FileChecker& checker_;
  const VerdictRules& rules_;
  const std::string& path_;
  bool whole_ = true;
};

FileChecker::FileChecker(std::shared_ptr<const SignatureSet> signatures)
    : signatures_(std::move(signatures)) {}

FileChecker::~FileChecker() = default;

// Makes the scanner on first use and again when the timeout changes. A scanner that is not ok is
// kept too, so it is not built anew for every file. Null means either no rules or no usable
// scanner, and by_signatures tells the two apart by looking at the set's rules.
YaraScanner* FileChecker::scanner(const VerdictRules& rules) {
  if (!signatures_->rules) return nullptr;
  if (!scanner_ || scanner_timeout_ != rules.rule_timeout_seconds) {
    scanner_ = std::make_unique<YaraScanner>(signatures_->rules, rules.rule_timeout_seconds);
    scanner_timeout_ = rules.rule_timeout_seconds;
  }
  return scanner_->ok() ? scanner_.get() : nullptr;
}

// Tries the database digests, then the hash lists, then the rules, and returns at the first hit.
// An empty result means no hit, not that all was examined: `whole` carries that. `shown` is used
// only in console messages.
std::optional<CheckVerdict> FileChecker::by_signatures(const FileDigests& digests, bool suspicious,
                                                       bool within_limit, std::uint64_t size,
                                                       const std::uint8_t* data,
                                                       std::size_t data_size,
                                                       const VerdictRules& rules,
                                                       const std::string& shown, bool& whole) {
  const SignatureSet& set = *signatures_;
  const Signatures& db = set.signatures;
  // An empty file is never judged by its digest: a list naming the empty file's digest
  // would make every lock file and package marker a threat.
  if (size == 0) suspicious = within_limit = false;
  // The digest limit does not apply here. A file with a suspicious extension is compared with the
  // database whatever its size, unless it is empty.
  if (suspicious && !digests.md5.empty()) {
    // The MD5 is looked up in both sets, so an MD5 that stands in the SHA-256 set still decides.
    if (db.md5.contains(digests.md5) || db.sha256.contains(digests.md5)) {
      return threat("已知病毒 (MD5: " + digests.md5.substr(0, 8) + ")",
                    resting_on("digest", "MD5: " + digests.md5, DATABASE_FILE));
    }
    if (!digests.sha256.empty() && db.sha256.contains(digests.sha256)) {
      return threat("已知病毒 (SHA256: " + digests.sha256.substr(0, 8) + ")",
                    resting_on("digest", "SHA256: " + digests.sha256, DATABASE_FILE));
    }
  }
  if (within_limit && set.feed_kinds != 0) {
    for (const HashFeed& feed : set.feeds) {
      for (const DigestKind kind : DIGEST_KINDS) {
        const std::string& hex = digest_text(digests, kind);
        // Passes over kinds no list uses, digests that were not made, and tables of this list
        // without entries.
        if (!(set.feed_kinds & digest_bit(kind)) || hex.empty() || feed.table(kind).empty()) {
          continue;
        }
        std::uint8_t digest[MAX_DIGEST_BYTES];
        if (!parse_hex_digest(hex, digest_bytes(kind), false, digest)) continue;
        // The size goes along because an entry may be bound to one. The first list with a hit
        // wins, and only then is the name fetched, since signature_name may have to open the list
        // file.
        if (const std::optional<std::uint32_t> ref = feed.table(kind).find(digest, size)) {
          const std::string name = feed.signature_name(*ref, kind, digest);
          return threat("已知病毒: " + name, resting_on("digest", name, feed.file_name));
        }
      }
    }
  }
  // The limit is tested again because Members passes the bytes of a member above it too. This test
  // is what keeps such a member from the rules.
  if (data != nullptr && data_size <= rules.content_limit) {
    if (YaraScanner* rule_scanner = scanner(rules)) {
      const YaraMatch match = rule_scanner->scan(data, data_size);
      switch (match.outcome) {
        case YaraMatch::Outcome::matched: {
          VerdictDetails details = resting_on("yara", match.rule, match.rule_file);
          details.rules = match.rules;
          details.description = match.description;
          details.author = match.author;
          details.reference = match.reference;
          details.string_id = match.string_id;
          details.offset = match.offset;
          return threat("匹配YARA规则: " + match.rule, std::move(details));
        }
        // A timeout or a failure is no threat. The check goes on with the later steps, and `whole`
        // records that the rules did not finish.
        case YaraMatch::Outcome::timed_out:
          console_line("⚠️ YARA规则扫描超时，未完全判断: " + shown);
          _unread("YARA规则扫描超时");
          whole = false;
          break;
        case YaraMatch::Outcome::failed:
          console_line("❌ YARA规则扫描失败 " + shown + ": " + match.error);
          _unread("YARA规则扫描失败");
          whole = false;
          break;
        case YaraMatch::Outcome::none:
          break;
      }
    } else if (set.rules) {
      _unread("YARA规则不可用");
      whole = false;  // no scanner for the rules
    }
  }
  return std::nullopt;
}

// A null entry can never match, so a set with nothing but null entries counts as having no
// patterns.
bool FileChecker::_patterns_may_judge() const {
  for (const auto& re : signatures_->compiled) {
    if (re != nullptr) return true;
  }
  return false;
}

CheckVerdict FileChecker::_by_name(const std::string& text, const std::string& file_name,
                                   bool suspicious, const std::optional<CheckVerdict>& weak_member,
                                   const VerdictRules& rules) const {
  // With heuristics off, a weak member and the path words are ignored as well.
  if (rules.heuristics == Heuristics::off) return {false, "安全"};
  if (suspicious) {
    // The order is fixed: the file's own name, then a member's name, then the path words. Changing
    // it changes the reason reported for a file that meets more than one.
    if (std::optional<CheckVerdict> verdict = by_pattern(file_name)) return *verdict;
  }
  if (weak_member) return *weak_member;
  if (!rules.path_words) return {false, "安全"};
  // Only the path is lowered, so the words must already be in lower case to match. They are sought
  // anywhere in the path, inside longer words too: "temp" is found in "/data/Template/a.txt".
  const std::string lower = to_lower_text(text);
  for (const auto& [category, words] : signatures_->signatures.suspicious_paths) {
    for (const std::string& word : words) {
      if (lower.find(word) != std::string::npos) {
        return threat("可疑路径: " + category,
                      resting_on("path_word", category + ": " + word, DATABASE_FILE));
      }
    }
  }
  return {false, "安全"};
}

std::optional<CheckVerdict> FileChecker::check_name_only(const std::filesystem::path& path,
                                                         const VerdictRules& rules,
                                                         bool was_archive) const {
  try {
    if (path.empty()) return CheckVerdict{false, "文件不存在"};
    // The same test in the same place as in _check_at, so both give the same answer for the
    // program's own files.
    if (rules.own_files.covers(path)) return CheckVerdict{false, "安全"};
    const std::string& text = utf8_text(path);
    const std::string file_name(last_component(text));
    const bool suspicious = signatures_->suspicious_name(file_name);
    if (was_archive && rules.heuristics == Heuristics::on && _patterns_may_judge()) {
      // Step 7 comes before the path words and needs the members' names.
      if (suspicious) return by_pattern(file_name);
      return std::nullopt;
    }
    // No weak member is given: the file was no archive, or no member's name could have decided.
    return _by_name(text, file_name, suspicious, std::nullopt, rules);
  } catch (const std::exception& e) {
    console_line("❌ 检查文件失败 " + utf8_text(path) + ": " + e.what());
    return CheckVerdict{false, std::string("检查失败: ") + e.what()};
  }
}

// Returns the first match in the set's order, sought anywhere in the lower-cased name. The index
// ties each expression to its text in `patterns`, so the two lists must keep the same order.
std::optional<CheckVerdict> FileChecker::by_pattern(const std::string& file_name) const {
  const SignatureSet& set = *signatures_;
  const std::string lower_name = to_lower_text(file_name);
  for (std::size_t i = 0; i < set.compiled.size(); ++i) {
    const re2::RE2* re = set.compiled[i].get();
    if (re != nullptr && re2::RE2::PartialMatch(lower_name, *re)) {
      return threat("匹配病毒模式: " + set.signatures.patterns[i],
                    resting_on("name_pattern", set.signatures.patterns[i], DATABASE_FILE));
    }
  }
  return std::nullopt;
}

void FileChecker::_unread(std::string why) {
  if (unread_.empty()) unread_ = std::move(why);
}

CheckVerdict FileChecker::check_at(FolderHandle folder, const NativeChar* name,
                                   const std::filesystem::path& path, const VerdictRules& rules,
                                   const std::function<bool()>& keep_going, ContentFacts* facts) {
  unread_.clear();
  CheckVerdict verdict = _check_at(folder, name, path, rules, keep_going, facts);
  // A threat carries no note, since its reason already decides. The note is cleared again
  // afterwards because a moved-from string has no defined content, and a threat would leave its
  // note behind.
  if (!verdict.is_threat) verdict.unread = std::move(unread_);
  unread_.clear();
  return verdict;
}

CheckVerdict FileChecker::_check_at(FolderHandle folder, const NativeChar* name,
                                    const std::filesystem::path& path, const VerdictRules& rules,
                                    const std::function<bool()>& keep_going, ContentFacts* facts) {
  // Reset before any return, so facts left from an earlier file cannot be taken for this one's.
  if (facts != nullptr) *facts = ContentFacts{};
  try {
    if (path.empty()) return {false, "文件不存在"};
    // Comes before the opening, so the program's own files are never read.
    if (rules.own_files.covers(path)) return {false, "安全"};
    const SignatureSet& set = *signatures_;
    const std::string& text = utf8_text(path);
    const std::string file_name(last_component(text));
    const bool suspicious = set.suspicious_name(file_name);
    std::optional<CheckVerdict> weak_member;
    // Whether the content steps ran to their end; said to `facts` only.
    bool whole = true;
    // Opens the file only if some content step could use it. Otherwise the last branch merely asks
    // whether the entry exists.
    if (suspicious || set.feed_kinds != 0 || set.rules || rules.archives) {
      // The opening looks first, and so tells whether anything is there.
      bool examined = false;
      Result<std::optional<ContentFile>> opened = ContentFile::open_at(folder, name, &examined);
      // Tells an entry that is not there from one that is there but would not open. The second is
      // still judged by its name, with `whole` lowered.
      if (!examined) return {false, "文件不存在"};
      if (!opened) {
        if (suspicious) console_line("❌ 计算哈希失败 " + text + ": " + opened.error());
        whole = false;
      } else if (!opened.value()) {
        whole = false;  // no regular file: judged by its name, its content unread
      } else {
        const ContentFile& file = *opened.value();
        // The two limits work apart. With a content limit of 100 MiB and a digest limit of 1 GiB,
        // a file of 300 MiB is digested for the lists but kept from the rules, so the note says
        // "超过 100 MiB" and `whole` falls.
        const bool within = file.size() <= rules.content_limit;
        const bool digests_within = file.size() <= rules.digest_limit;
        if (!within && set.rules) {
          _unread("超过 " + mib_text(rules.content_limit) + "，未用YARA规则检查");
          whole = false;
        }
        if (!digests_within && set.feed_kinds != 0) {
          _unread("超过 " + mib_text(rules.digest_limit) + "，未用哈希列表检查");
          whole = false;
        }
        unsigned kinds = 0;
        if (suspicious) {
          kinds |=
              DIGEST_MD5 | (set.signatures.sha256.holds(DigestKind::sha256) ? DIGEST_SHA256 : 0);
        }
        // Joins the kinds for the database and for the lists in one mask, so the file is read once
        // for both.
        if (digests_within) kinds |= set.feed_kinds;
        FileDigests digests;
        ContainerKind container = ContainerKind::none;
        std::optional<std::string> unopened;
        bool buffered = false;
        if (within && set.rules) {
          // Rules want the whole content at once: read through this descriptor, digested
          // from the same bytes.
          buffer_.resize(static_cast<std::size_t>(file.size()));
          const Result<std::size_t> n = file.read_at(0, buffer_.data(), buffer_.size());
          if (!n) {
            console_line("❌ 计算哈希失败 " + text + ": " + n.error());
            whole = false;
          } else {
            if (n.value() != buffer_.size()) whole = false;  // cut short meanwhile
            // Cuts the buffer to what was read. Otherwise digests and rules would also see bytes
            // that are not the file's.
            buffer_.resize(n.value());
            buffered = true;
            if (kinds != 0) {
              StreamDigests made(kinds);
              made.update(buffer_.data(), buffer_.size());
              digests = made.finish();
            }
            if (rules.archives) {
              // The buffer holds the whole content, so the sniff needs no further read.
              container = sniff_container(buffer_);
              if (container == ContainerKind::none) unopened = unopened_container(buffer_);
            }
          }
        } else {
          // Here the content is not held in memory: digests are made by stream, and only when some
          // are wanted.
          if (kinds != 0) {
            std::uint64_t digested = 0;
            Result<FileDigests> made = digest_content(file, kinds, &digested);
            if (!made) {
              console_line("❌ 计算哈希失败 " + text + ": " + made.error());
            } else {
              digests = std::move(made).value();
              // A count that differs from the size means the file changed while it was read, so
              // the digests do not stand for all of it.
              if (digested != file.size()) whole = false;
            }
          }
          if (rules.archives) container = sniff_file(file, whole, unopened);
        }
        // This also catches a failed digest run above, which left `digests` empty without touching
        // `whole`.
        if (!made_all(digests, kinds)) whole = false;
        if (facts != nullptr) keep_prefixes(digests, *facts);
        // Without buffered content the pointer is null and the rules are skipped. The size passed
        // with it may then belong to an earlier file, and is not looked at.
        std::optional<CheckVerdict> verdict =
            by_signatures(digests, suspicious, digests_within, file.size(),
                          buffered ? buffer_.data() : nullptr, buffer_.size(), rules, text, whole);
        if (buffer_.capacity() > KEPT_BUFFER_BYTES) buffer_ = {};
        if (verdict) return *verdict;
        if (unopened) {
          // Its members go unjudged: said, and never taken for judged whole.
          _unread(*unopened + " 格式未打开，未检查其成员");
          whole = false;
        }
        if (container != ContainerKind::none) {
          // Lives for this one scan and gathers in its own flag whether every member could be
          // judged.
          Members members(*this, rules, text);
          const ArchiveOutcome outcome =
              scan_archive(file, container, file_name, rules.archive_limits, members, keep_going);
          // Several of these notes can apply to one archive. The first one made is the one the
          // verdict carries, so their order here decides what is reported.
          if (!outcome.limit.empty()) {
            console_line("⚠️ 压缩包超出扫描限制，未完全扫描: " + text + " (" +
                         outcome.limit + ")");
            _unread("压缩包超出扫描限制: " + outcome.limit);
          }
          if (!outcome.encrypted.empty()) {
            console_line("⚠️ 压缩包内有加密成员，未扫描: " + text +
                         " [压缩包内: " + outcome.encrypted + "]");
            _unread("压缩包内有加密成员: " + outcome.encrypted);
          }
          if (!outcome.unreadable.empty()) {
            console_line("⚠️ 压缩包无法完整读取: " + text + " (" + outcome.unreadable +
                         ")");
            _unread("压缩包无法完整读取: " + outcome.unreadable);
          }
          if (!outcome.unopened.empty()) {
            _unread("压缩包内有未打开的格式，未检查其成员: " + outcome.unopened);
          }
          // Returned only after the messages above, so a threat does not hide that parts went
          // unread.
          if (outcome.strong) return *outcome.strong;
          // The outcome speaks for the reading of the archive and `members` for the judging. Both
          // must be whole.
          if (!outcome.whole || !members.whole()) whole = false;
          if (facts != nullptr) facts->archive = outcome.opened;
          if (rules.heuristics == Heuristics::on) weak_member = outcome.weak;
        }
      }
    } else if (!entry_info_at(folder, name, true)) {
      // Nothing was opened in this branch, so the entry itself had to be asked for.
      return {false, "文件不存在"};
    }
    // Reached only when no content step found a threat, so a file that ends here was decided by
    // its name or by nothing.
    if (facts != nullptr) facts->content_judged = whole;
    return _by_name(text, file_name, suspicious, weak_member, rules);
  } catch (const std::exception& e) {
    // An exception may come from any step, even after `facts` was partly filled, so the content is
    // marked as not judged.
    if (facts != nullptr) facts->content_judged = false;
    console_line("❌ 检查文件失败 " + utf8_text(path) + ": " + e.what());
    return {false, std::string("检查失败: ") + e.what()};
  }
}

}  // namespace quillo
