#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/digest_table.h"
#include "scan/hash_feed.h"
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
};

}  // namespace quillo
