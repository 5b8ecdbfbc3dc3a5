/*
 * Holds one load's signatures in searchable form and answers which digests a file needs and
 * whether known digests could name it. Digest texts are sorted into binary tables while loading;
 * once those are finished and the feeds and rules are in place, fingerprints are computed over
 * them. After that the set is only read. The question of which digests to compute and the question
 * of whether a cached result still holds share the same conditions on name and size, and must be
 * changed together.
 */
#include "scan/signature_set.h"

#include <re2/re2.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/digest.h"
#include "scan/file_checker.h"
#include "scan/generation_hash.h"

namespace quillo {

// The text decides the table, not the JSON member it came from: an MD5 listed under "sha256" lands
// in that set's MD5 table. Lookups elsewhere therefore ask the "sha256" set for MD5 entries as
// well.
void DigestSet::add(const std::string& text) {
  std::uint8_t digest[MAX_DIGEST_BYTES];
  for (DigestTable* table : {&md5_, &sha256_}) {
    if (parse_hex_digest(text, digest_bytes(table->kind()), false, digest)) {
      table->add(digest);
      return;
    }
  }
  // Kept so that saving writes the entry back; repeated texts collapse into one.
  others_.insert(text);
}

// Comes after the last add and before lookups, fingerprints or saving. It can run twice on one
// set, as happens when a default database is written and the set is then completed.
void DigestSet::finish() {
  md5_.finish();
  sha256_.finish();
}

bool DigestSet::contains(std::string_view hex) const {
  std::uint8_t digest[MAX_DIGEST_BYTES];
  for (const DigestTable* table : {&md5_, &sha256_}) {
    if (parse_hex_digest(hex, digest_bytes(table->kind()), false, digest)) {
      // The first table whose digest length fits gives the answer. Text that is no digest gives
      // false, even if it is stored among the other entries.
      return table->contains(digest);
    }
  }
  return false;
}

void DigestSet::add_to(GenerationHash& hash) const {
  md5_.add_to(hash);
  sha256_.add_to(hash);
}

std::vector<std::string> DigestSet::texts() const {
  std::vector<std::string> all(others_.begin(), others_.end());
  for (const DigestTable* table : {&md5_, &sha256_}) {
    table->for_each([&](const std::uint8_t* digest) {
      all.push_back(hex_of_digest(digest, digest_bytes(table->kind())));
    });
  }
  // Digests and other entries are merged into one order, so saving the same content gives the same
  // lists whatever order it was added in.
  std::sort(all.begin(), all.end());
  return all;
}

// Both are defined here because the header only declares RE2, and destroying the compiled patterns
// needs its full type.
SignatureSet::SignatureSet() = default;
SignatureSet::~SignatureSet() = default;

void SignatureSet::compile_patterns() {
  compiled.clear();
  RE2::Options options;
  options.set_log_errors(false);
  for (const std::string& pattern : signatures.patterns) {
    auto re = std::make_unique<RE2>(pattern, options);
    // Said once here and skipped in every verdict, so one bad entry does not stop the
    // others; the entry itself stays in the user's file.
    if (!re->ok()) {
      console_line("⚠️ 病毒模式无效，已跳过: " + pattern + ": " + re->error());
      re.reset();
    }
    // A refused pattern is pushed as null, so compiled[i] still belongs to signatures.patterns[i].
    compiled.push_back(std::move(re));
  }
}

SignatureCounts SignatureSet::counts() const {
  SignatureCounts c;
  // Counts what the file lists, including entries that can match no file; likewise the patterns
  // include those RE2 refused.
  c.database_digests = signatures.md5.size() + signatures.sha256.size();
  c.patterns = signatures.patterns.size();
  c.feed_files = feeds.size() + rule_files;
  for (const HashFeed& feed : feeds) c.feed_digests += feed.entries();
  c.rules = rules ? rules->rule_count() : 0;
  return c;
}

bool SignatureSet::suspicious_name(std::string_view file_name) const {
  return signatures.suspicious_extensions.count(extension_of(file_name)) > 0;
}

// Must run after the tables are finished and the feeds and rules are set, for later changes would
// not show in the stored values. A set without rules contributes the word 0.
void SignatureSet::finish_generations() {
  GenerationHash digests;
  signatures.md5.add_to(digests);
  signatures.sha256.add_to(digests);
  for (const HashFeed& feed : feeds) {
    digests.add(feed.file_name);
    for (const DigestKind kind : DIGEST_KINDS) feed.table(kind).add_to(digests);
  }
  digest_generation_ = digests.value32();
  GenerationHash compiled_rules;
  compiled_rules.add_word(rules ? rules->source_hash() : 0);
  rules_generation_ = compiled_rules.value32();
}

std::uint32_t SignatureSet::content_generation(const VerdictRules& rules) const {
  GenerationHash hash;
  hash.add_word(rules_generation_);
  hash.add_word(rules.archives ? 1 : 0);
  const ArchiveLimits& limits = rules.archive_limits;
  // A setting that alters the verdict on content but is missing here would let a cache keep
  // results reached under its old value. The casts give the braced list the single type it needs.
  for (const std::uint64_t word :
       {limits.member_bytes, limits.total_bytes, std::uint64_t{limits.members},
        static_cast<std::uint64_t>(limits.depth), std::uint64_t{limits.ratio}, limits.ratio_floor,
        rules.content_limit, rules.digest_limit}) {
    hash.add_word(word);
  }
  return hash.value32();
}

unsigned SignatureSet::digest_kinds_for(std::string_view file_name, std::uint64_t size,
                                        const VerdictRules& rules) const {
  if (size == 0) return 0;
  unsigned kinds = 0;
  if (suspicious_name(file_name)) {
    const DigestSet& md5 = signatures.md5;
    const DigestSet& sha256 = signatures.sha256;
    // As the verdict looks them up: the MD5 in both members, the SHA-256 in "sha256" only.
    if (md5.holds(DigestKind::md5) || sha256.holds(DigestKind::md5)) kinds |= DIGEST_MD5;
    if (sha256.holds(DigestKind::sha256)) kinds |= DIGEST_SHA256;
  }
  // The limit binds the hash lists only: an .exe above it still gets the kinds virus_db.json
  // needs, while a .txt above it gets none.
  if (size <= rules.digest_limit) kinds |= feed_kinds;
  return kinds;
}

bool SignatureSet::may_name(const ContentFacts& facts, std::string_view file_name,
                            std::uint64_t size, const VerdictRules& rules) const {
  if (size == 0) return false;
  const bool any_digest = feed_kinds != 0 || signatures.md5.holds(DigestKind::md5) ||
                          signatures.sha256.holds(DigestKind::md5) ||
                          signatures.sha256.holds(DigestKind::sha256);
  // Comes before the name and size tests, since a member may match although the archive's own name
  // and digests do not.
  if (facts.archive && any_digest) return true;
  const unsigned needed = digest_kinds_for(file_name, size, rules);
  const auto prefix = [&facts](DigestKind kind) -> const std::uint8_t* {
    const auto& known = kind == DigestKind::md5    ? facts.md5
                        : kind == DigestKind::sha1 ? facts.sha1
                                                   : facts.sha256;
    return known ? known->data() : nullptr;
  };
  for (const DigestKind kind : DIGEST_KINDS) {
    // A needed digest that is unknown cannot rule a match out.
    if ((needed & digest_bit(kind)) && prefix(kind) == nullptr) return true;  // read it again
  }
  if (suspicious_name(file_name)) {
    if (const std::uint8_t* md5 = prefix(DigestKind::md5);
        md5 != nullptr && (signatures.md5.contains_prefix(DigestKind::md5, md5) ||
                           signatures.sha256.contains_prefix(DigestKind::md5, md5))) {
      return true;
    }
    if (const std::uint8_t* sha256 = prefix(DigestKind::sha256);
        sha256 != nullptr && signatures.sha256.contains_prefix(DigestKind::sha256, sha256)) {
      return true;
    }
  }
  if (size > rules.digest_limit) return false;
  for (const HashFeed& feed : feeds) {
    for (const DigestKind kind : DIGEST_KINDS) {
      const std::uint8_t* known = prefix(kind);
      // Only the first 8 bytes are compared, so true means a possible match and false a certain
      // miss. The size goes along because a hash list's entry may be bound to one.
      if (known != nullptr && feed.table(kind).contains_prefix(known, size)) return true;
    }
  }
  return false;
}

}  // namespace quillo
