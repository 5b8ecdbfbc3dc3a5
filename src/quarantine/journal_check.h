#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json_file.h"
#include "platform/native.h"

namespace quillo {

// What recovery may do with one intent of the journal.
struct JournalMove {
  enum class Verdict {
    act,      // a move between the vault and its record's place: finish or undo it
    settled,  // the index holds its outcome already: nothing to do
    refused,  // no move of ours: nothing is moved or removed for it
  };
  Verdict verdict = Verdict::refused;
  bool quarantine = false;
  std::filesystem::path from;
  std::filesystem::path to;
  // Of a restore: its record's position in the index, the temporary copy that the move
  // recorded beside its target (empty when none), and the identity of the target's folder.
  std::size_t position = 0;
  std::string part;
  FolderId target_folder;
};

// Checks the intents of the journal against the vault folder and the index, so that a
// journal someone else wrote cannot steer recovery to any other file. An intent is acted on
// only when exactly one end is an entry of the vault folder itself (by identity, whatever
// the spelling), the two ends are different files, and the other end is the place its
// record names.
class JournalCheck {
 public:
  // `index` and `by_name` (each position by the last name of its vault path) are the list
  // as recovery changes it.
  JournalCheck(const std::filesystem::path& vault_folder, const std::vector<Json>& index,
               const std::unordered_map<std::string, std::size_t>& by_name);

  JournalMove check(const Json& intent) const;

 private:
  bool in_vault(const std::filesystem::path& path) const;
  JournalMove::Verdict check_quarantine(const Json& intent, const JournalMove& move) const;
  // The position of the record whose vault file has this last name.
  std::optional<std::size_t> listed(const std::filesystem::path& name) const;
  JournalMove::Verdict check_restore(const Json& intent, JournalMove& move) const;

  std::optional<FolderId> vault_;
  const std::vector<Json>& index_;
  const std::unordered_map<std::string, std::size_t>& by_name_;
};

}  // namespace quillo
