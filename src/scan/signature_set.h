#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/content_facts.h"
#include "scan/digest_table.h"
#include "scan/hash_feed.h"
#include "scan/verdict_rules.h"
#include "scan/yara_rules.h"

namespace re2 {
class RE2;
}

namespace quillo {

// A digest member of virus_db.json: its lower-case MD5 and SHA-256 digests in tables, and
// anything else as it stands (such an entry matches no file, but is counted and written
// back with the file).
class DigestSet {
 public:
  void add(const std::string& text);
  void finish();

  bool contains(std::string_view hex) const;
  bool holds(DigestKind kind) const { return !table(kind).empty(); }
  // Whether an MD5 or SHA-256 entry starts with these 8 bytes.
  bool contains_prefix(DigestKind kind, const std::uint8_t* prefix8) const {
    return table(kind).contains_prefix(prefix8, ANY_FILE_SIZE);
  }
  // The entries that can match a file, after finish.
  void add_to(GenerationHash& hash) const;
  std::size_t size() const { return md5_.size() + sha256_.size() + others_.size(); }
  bool empty() const { return size() == 0; }
  // Every entry, in sorted order.
  std::vector<std::string> texts() const;
  std::size_t memory_bytes() const { return md5_.memory_bytes() + sha256_.memory_bytes(); }

 private:
  const DigestTable& table(DigestKind kind) const {
    return kind == DigestKind::md5 ? md5_ : sha256_;
  }
  DigestTable md5_{DigestKind::md5};
  DigestTable sha256_{DigestKind::sha256};
  std::set<std::string> others_;
};

// The signatures of virus_db.json and the built-in words.
struct Signatures {
  DigestSet md5;
  DigestSet sha256;
  std::vector<std::string> patterns;
  std::set<std::string> suspicious_extensions;
  // Category name and its words, both in the order they are tried.
  std::vector<std::pair<std::string, std::vector<std::string>>> suspicious_paths;
};

// How many signatures a load gave, as the user is told.
struct SignatureCounts {
  std::size_t database_digests = 0;  // md5 and sha256 of virus_db.json
  std::size_t patterns = 0;
  std::size_t feed_files = 0;  // hash lists and rule files loaded
  std::size_t feed_digests = 0;
  std::size_t rules = 0;
};

// Everything one load gave; read-only once made, shared by every worker that judges files.
struct SignatureSet {
  SignatureSet();
  ~SignatureSet();
  SignatureSet(const SignatureSet&) = delete;
  SignatureSet& operator=(const SignatureSet&) = delete;

  Signatures signatures;
  // The patterns compiled, in their order; one that RE2 refused is null.
  std::vector<std::unique_ptr<re2::RE2>> compiled;
  std::vector<HashFeed> feeds;
  std::shared_ptr<const YaraRules> rules;
  unsigned feed_kinds = 0;  // DIGEST_* of the kinds the hash lists hold
  std::size_t rule_files = 0;

  // Fills `compiled`, saying once of each pattern that RE2 refuses it.
  void compile_patterns();
  SignatureCounts counts() const;

  // Whether the name (the last component of a path, as UTF-8) has a suspicious extension,
  // which makes virus_db.json's digests and the name patterns apply to it.
  bool suspicious_name(std::string_view file_name) const;

  // Fingerprints of what judges content, for a cache of verdicts to tell whether the set it
  // judged with is still the one in use: computed from the content loaded (so the same
  // files give the same values in every run), once, by finish_generations.
  // Changes with any digest that can judge a file: virus_db.json's MD5 and SHA-256 entries
  // and every hash list's entries (its name, digests, sizes and where each line starts).
  std::uint32_t digest_generation() const { return digest_generation_; }
  // Changes with the compiled rules: the rule files' names and bytes, what they include,
  // and the rule library's version.
  std::uint32_t rules_generation() const { return rules_generation_; }
  // The rules' generation combined with the settings that decide how far content is read:
  // whether archives are opened, the archive limits but the time, the content limit. The
  // time limits (archive time, rule timeout) only cut a reading short, which is never
  // judged clean, so they are left out.
  std::uint32_t content_generation(const VerdictRules& rules) const;
  void finish_generations();

  // The digests by which the set's lists may name a file of this name (verdict_file_name)
  // and size (DIGEST_*): virus_db.json's for a suspicious name, the hash lists' up to the
  // content limit, none for an empty file (never judged by its digest).
  unsigned digest_kinds_for(std::string_view file_name, std::uint64_t size,
                            const VerdictRules& rules) const;
  // Whether a digest of the set may name the file that `facts` describe (the same name and
  // size): false only when every digest the set needs of it is known and no entry starts
  // with it. True when a needed digest is missing from the facts, and for an archive whose
  // members a digest might name (their digests are not kept).
  bool may_name(const ContentFacts& facts, std::string_view file_name, std::uint64_t size,
                const VerdictRules& rules) const;

 private:
  std::uint32_t digest_generation_ = 0;
  std::uint32_t rules_generation_ = 0;
};

}  // namespace quillo
