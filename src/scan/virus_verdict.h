#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillo {

// What a threat verdict rests on, for the user to act on and for scripts.
struct VerdictDetails {
  // "digest", "yara", "name_pattern" or "path_word".
  std::string kind;
  // The signature: the list's or the database's name for a digest, the rule, the pattern,
  // the path word's category.
  std::string signature;
  // The file it came from: a file of the signature folder, or virus_db.json.
  std::string source;
  // YARA: every matching rule in load order (at most MAX_RULES), the first one's metadata,
  // and its first matching string with the offset where it matched.
  std::vector<std::string> rules;
  std::string description, author, reference;
  std::string string_id;
  std::optional<std::uint64_t> offset;
  // The member of an archive the verdict is on, nested members joined with "!".
  std::string member;

  static constexpr std::size_t MAX_RULES = 16;
  friend bool operator==(const VerdictDetails&, const VerdictDetails&) = default;
};

// The verdict on one file.
struct CheckVerdict {
  CheckVerdict() = default;
  CheckVerdict(bool threat, std::string why, std::string not_whole = {})
      : is_threat(threat), reason(std::move(why)), unread(std::move(not_whole)) {}

  bool is_threat = false;
  std::string reason;
  // For a file judged clean: why its content was not judged whole (a size limit, a format
  // not opened, a rule's time limit, an archive's limit), so that a scan can say so. Empty
  // when every step that could judge it ran to its end.
  std::string unread;
  // For a threat, what it rests on; absent for verdicts made before details were kept.
  std::shared_ptr<const VerdictDetails> details;

  // Verdicts are alike when they say the same; their details are what they rest on.
  friend bool operator==(const CheckVerdict& a, const CheckVerdict& b) {
    return a.is_threat == b.is_threat && a.reason == b.reason && a.unread == b.unread;
  }
};

}  // namespace quillo
