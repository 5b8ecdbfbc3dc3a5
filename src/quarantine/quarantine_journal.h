#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "platform/json_file.h"
#include "platform/time_format.h"

namespace quillo {

// The two moves the journal names.
inline constexpr const char* JOURNAL_QUARANTINE = "quarantine";
inline constexpr const char* JOURNAL_RESTORE = "restore";

// A real journal holds a move or two (one per process on the data folder): one with more
// entries than this is none of ours and is set aside unread.
inline constexpr std::size_t JOURNAL_MAX_ENTRIES = 1000;
// Nor is one above this size (a real one is a few hundred bytes): set aside before it is
// parsed, so a huge journal costs the start neither the time nor the memory.
inline constexpr std::uintmax_t JOURNAL_MAX_BYTES = std::uintmax_t{1} << 20;

// A string member of a JSON object, or empty text.
std::string string_member(const Json& entry, const char* key);

// A small JSON file of the vault's own: its value, or `fallback` when missing. A file that
// cannot be read, or is larger than `max_bytes`, is kept aside and counts as the fallback,
// with a line.
Json read_own_file(const std::filesystem::path& path, Json fallback, const NowFn& now,
                   std::uintmax_t max_bytes);

// The journal of the vault's moves begun (quarantine_pending.json): each intent goes in
// before its move and leaves once a saved index holds the move's outcome. Read and written
// under the index lock.
class QuarantineJournal {
 public:
  QuarantineJournal(std::filesystem::path file, NowFn now);

  const std::filesystem::path& file() const { return file_; }
  // The intents in the order they were added; a journal of more than JOURNAL_MAX_BYTES or
  // JOURNAL_MAX_ENTRIES is set aside unread and counts as empty.
  Json read() const;
  Status add(const Json& intent);
  // Takes out the intents with these ids; the file goes when none is left.
  void drop(const std::unordered_set<std::string>& ids);
  // Keeps the whole journal aside, because `reason`.
  void set_aside(const std::string& reason) const;

  static std::string new_id();

 private:
  std::filesystem::path file_;
  NowFn now_;
};

}  // namespace quillo
