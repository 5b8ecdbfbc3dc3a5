/*
 * Makes, recognises and removes the names of temporary move copies, and holds the switch that lets
 * tests force the copying path. Making and recognising share the same mark and random length, so a
 * change to either constant also stops older leftovers from being recognised. The switch is one
 * atomic flag for the whole process.
 */
#include <atomic>
#include <cctype>
#include <random>

#include "platform/file_move.h"
#include "platform/file_move_names.h"
#include "platform/fs_ops.h"

namespace quillo {
namespace {

constexpr std::string_view PART_MARK = ".part-";
constexpr std::size_t PART_RANDOM_LENGTH = 6;

std::atomic<bool> force_cross_device{false};

}  // namespace

void set_force_cross_device_moves(bool force) { force_cross_device = force; }

std::string move_part_name(const std::string& name) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so concurrent moves share no state and need no lock.
  thread_local std::minstd_rand random(std::random_device{}());
  std::string part = "." + name + std::string(PART_MARK);
  for (std::size_t i = 0; i < PART_RANDOM_LENGTH; ++i) {
    // The array's size counts the closing zero byte; subtracting one leaves the 62 letters and
    // digits.
    part.push_back(letters[random() % (sizeof letters - 1)]);
  }
  return part;
}

bool is_move_part_of(std::string_view entry, const std::string& name) {
  if (entry.size() < 1 + PART_MARK.size() + PART_RANDOM_LENGTH || entry[0] != '.') return false;
  // The mark is located from the end, so a name that itself contains ".part-" still works. For
  // ".a.txt.part-Ab12Cd", 18 characters long, this gives 18 - 6 - 6 = 6, which matches 1 + 5 for
  // the name "a.txt".
  const std::size_t mark_at = entry.size() - PART_RANDOM_LENGTH - PART_MARK.size();
  if (entry.substr(mark_at, PART_MARK.size()) != PART_MARK) return false;
  // Letters and digits only, as move_part_name makes them: never a separator or "..".
  for (const char c : entry.substr(mark_at + PART_MARK.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return name.empty() || (mark_at == 1 + name.size() && entry.substr(1, name.size()) == name);
}

Status remove_move_part_at(FolderHandle folder, const std::string& part) {
  const std::filesystem::path name = utf8_path(part);
  const Result<EntryInfo> info = entry_info_at(folder, name.c_str(), false);
  if (!info) return info.status();
  if (info.value().kind != EntryKind::regular && info.value().kind != EntryKind::symlink) {
    return Status::failure(NOT_REGULAR_FILE, QuilloError::not_regular_file);
  }
  return remove_file_at(folder, name.c_str());
}

namespace move_detail {

bool cross_device_forced() { return force_cross_device; }

}  // namespace move_detail
}  // namespace quillo
