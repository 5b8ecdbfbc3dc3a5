#pragma once

#include <cstdint>

#include "platform/path_names.h"
#include "scan/archive_limits.h"

namespace quillo {

// Whether a verdict may rest on name patterns and path words, or on signatures alone.
enum class Heuristics { on, off };

// Files up to this size are checked against the rules of the signature folder, which want
// the whole file in memory; scans digest files of any size for the hash lists, protection
// only up to its own limit.
inline constexpr std::uint64_t DEFAULT_CONTENT_LIMIT = std::uint64_t{64} << 20;
inline constexpr std::uint64_t NO_DIGEST_LIMIT = UINT64_MAX;
inline constexpr int DEFAULT_RULE_TIMEOUT_SECONDS = 10;

// How one worker judges files, taken from the settings when it starts.
struct VerdictRules {
  Heuristics heuristics = Heuristics::on;
  bool archives = true;  // archives are opened and their members judged
  ArchiveLimits archive_limits;
  std::uint64_t content_limit = DEFAULT_CONTENT_LIMIT;      // for the rules
  std::uint64_t digest_limit = NO_DIGEST_LIMIT;             // for the hash lists
  int rule_timeout_seconds = DEFAULT_RULE_TIMEOUT_SECONDS;  // for one file or member
  // Whether a path word may judge a file; not for running programs and those that start
  // with the session, which lie in system folders by nature.
  bool path_words = true;
  // The program's own files (its executable, its autostart entry): always safe, so it never
  // reports itself.
  PathExclusions own_files;
  friend bool operator==(const VerdictRules&, const VerdictRules&) = default;
};

}  // namespace quillo
