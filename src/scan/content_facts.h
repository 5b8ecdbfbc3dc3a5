#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quillo {

// What judging a file's content taught, for a cache of verdicts per file version: with the
// same signatures a file judged clean need not be read again, and a new hash list can be
// matched against the digests already known.
struct ContentFacts {
  // The content steps (virus_db.json's digests, the hash lists, the rules, an archive's
  // members) all ran to their end and found nothing, so the same bytes judged again with the
  // same signatures and content settings would find nothing either. False when any step was
  // cut short (a stop, a timeout, a read error, a limit that skipped it, an archive not read
  // to its end), when a content threat was found, and for anything not read as a regular
  // file. A verdict by the name alone (patterns, path words) leaves it true.
  bool content_judged = false;
  // The file was read as an archive: members were judged, and a name pattern may judge one
  // of them, which the file's name alone cannot tell.
  bool archive = false;
  // The first 8 bytes of each digest of the whole file that was made; a kind not made is
  // empty, and none is made more than the verdict needed.
  std::optional<std::array<std::uint8_t, 8>> md5, sha1, sha256;
};

}  // namespace quillo
