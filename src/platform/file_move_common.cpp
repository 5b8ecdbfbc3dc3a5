#include <atomic>
#include <random>

#include "platform/file_move.h"
#include "platform/file_move_names.h"

namespace quillo {
namespace {

constexpr std::string_view PART_MARK = ".part-";
constexpr std::size_t PART_RANDOM_LENGTH = 6;

std::atomic<bool> force_cross_device{false};

}  // namespace

void set_force_cross_device_moves(bool force) { force_cross_device = force; }

namespace move_detail {

bool cross_device_forced() { return force_cross_device; }

std::string part_name(const std::string& name) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::string part = "." + name + std::string(PART_MARK);
  for (std::size_t i = 0; i < PART_RANDOM_LENGTH; ++i) {
    part.push_back(letters[random() % (sizeof letters - 1)]);
  }
  return part;
}

bool is_leftover_of(std::string_view entry, const std::string& name) {
  if (entry.size() < 1 + PART_MARK.size() + PART_RANDOM_LENGTH || entry[0] != '.') return false;
  const std::size_t mark_at = entry.size() - PART_RANDOM_LENGTH - PART_MARK.size();
  if (entry.substr(mark_at, PART_MARK.size()) != PART_MARK) return false;
  return name.empty() || (mark_at == 1 + name.size() && entry.substr(1, name.size()) == name);
}

}  // namespace move_detail
}  // namespace quillo
