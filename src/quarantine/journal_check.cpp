#include "quarantine/journal_check.h"

#include "platform/file_move.h"
#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "quarantine/quarantine_journal.h"
#include "quarantine/quarantine_system.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using Verdict = JournalMove::Verdict;

bool is_plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// The folder a path's last name lies in, the working folder for a bare name.
fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

JournalCheck::JournalCheck(const fs::path& vault_folder, const std::vector<Json>& index,
                           const std::unordered_map<std::string, std::size_t>& by_name)
    : vault_(folder_identity(vault_folder)), index_(index), by_name_(by_name) {}

std::optional<std::size_t> JournalCheck::listed(const fs::path& name) const {
  const auto found = by_name_.find(utf8_text(name));
  if (found == by_name_.end()) return std::nullopt;
  return found->second;
}

bool JournalCheck::in_vault(const fs::path& path) const {
  return vault_ && is_plain_name(path.filename()) && folder_identity(folder_of(path)) == vault_;
}

JournalMove JournalCheck::check(const Json& intent) const {
  JournalMove move;
  if (!intent.is_object()) return move;
  const std::string action = string_member(intent, "action");
  move.quarantine = action == JOURNAL_QUARANTINE;
  if (!move.quarantine && action != JOURNAL_RESTORE) return move;
  const std::string from = string_member(intent, "from");
  const std::string to = string_member(intent, "to");
  if (from.empty() || to.empty()) return move;
  move.from = utf8_path(from);
  move.to = utf8_path(to);
  const fs::path& vault_end = move.quarantine ? move.to : move.from;
  const fs::path& other_end = move.quarantine ? move.from : move.to;
  if (!in_vault(vault_end) || in_vault(other_end)) return move;
  // One file at both ends (a link of the other, or the same path spelled twice): removing
  // the "source" would remove the only copy.
  const Result<EntryInfo> at_from = entry_info(move.from, false);
  const Result<EntryInfo> at_to = entry_info(move.to, false);
  if (at_from && at_to && at_from.value().id == at_to.value().id) return move;
  move.verdict = move.quarantine ? check_quarantine(intent, move) : check_restore(intent, move);
  return move;
}

Verdict JournalCheck::check_quarantine(const Json& intent, const JournalMove& move) const {
  const auto record = intent.find("record");
  if (record == intent.end() || !record->is_object()) return Verdict::refused;
  const std::string to = utf8_text(move.to);
  // The record the move lists names both its ends as the intent does.
  if (string_member(*record, "original_path") != utf8_text(move.from) ||
      string_member(*record, "quarantine_path") != to) {
    return Verdict::refused;
  }
  if (const std::optional<std::size_t> position = listed(move.to.filename())) {
    // Listed already: the move finished and its index was saved. The same vault file under
    // another spelling is none of our moves.
    const std::string listed_path =
        QuarantineSystem::read_record(index_[*position]).quarantine_path;
    if (listed_path == to) return Verdict::settled;
    if (in_vault(utf8_path(listed_path))) return Verdict::refused;
  }
  return Verdict::act;
}

Verdict JournalCheck::check_restore(const Json& intent, JournalMove& move) const {
  const std::string quarantine_path = string_member(intent, "quarantine_path");
  const std::optional<std::size_t> position = listed(utf8_path(quarantine_path).filename());
  if (!position) return Verdict::refused;
  const QuarantineRecord record = QuarantineSystem::read_record(index_[*position]);
  if (!record.valid || record.quarantine_path != quarantine_path) return Verdict::refused;
  const fs::path vault_file = utf8_path(record.quarantine_path);
  if (!in_vault(vault_file) || vault_file.filename() != move.from.filename()) {
    return Verdict::refused;
  }
  // The target is the original name in the folder the original path leads to.
  const fs::path original = utf8_path(record.original_path);
  if (!is_plain_name(original.filename()) || move.to.filename() != original.filename()) {
    return Verdict::refused;
  }
  const std::optional<FolderId> target_folder = folder_identity(folder_of(move.to));
  if (!target_folder || target_folder != folder_identity(folder_of(original))) {
    return Verdict::refused;
  }
  if (const auto part = intent.find("part"); part != intent.end()) {
    if (!part->is_string() ||
        !is_move_part_of(part->get<std::string>(), utf8_text(move.to.filename()))) {
      return Verdict::refused;
    }
    move.part = part->get<std::string>();
  }
  move.position = *position;
  move.target_folder = *target_folder;
  return record.restored ? Verdict::settled : Verdict::act;
}

}  // namespace quillo
