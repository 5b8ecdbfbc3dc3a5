#include "platform/mount_follower.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/mount_table.h"
#include "platform/path_names.h"

namespace quillo {
namespace {

// The table that gives each mount an id of its own: a disk taken away and put back in the
// same place within one look is still a new mount.
constexpr const char* MOUNT_INFO = "/proc/self/mountinfo";

std::set<int> ids_of(const std::vector<MountInfo>& table) {
  std::set<int> ids;
  for (const MountInfo& mount : table) ids.insert(mount.id);
  return ids;
}

}  // namespace

MountFollower::MountFollower(std::vector<std::filesystem::path> skip_paths)
    : table_(::open(MOUNT_INFO, O_RDONLY | O_CLOEXEC)), skip_paths_(std::move(skip_paths)) {
  // Opened before the first look, so a change in between is told of, not lost.
  if (table_.valid()) known_ = ids_of(read_mount_info(MOUNT_INFO));
}

std::optional<std::filesystem::path> MountFollower::add_root(const std::filesystem::path& root) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(root, error);
  if (error || !std::filesystem::is_directory(real, error)) return std::nullopt;
  roots_.push_back({root.native(), real.native()});
  return real;
}

std::vector<std::filesystem::path> MountFollower::mounts_below(const std::filesystem::path& real) {
  std::vector<std::filesystem::path> mounts;
  for (const MountInfo& mount : read_mount_info(MOUNT_INFO)) {
    if (is_virtual_fs_type(mount.fs_type)) continue;
    if (mount.mount_point != real && lies_below(mount.mount_point.native(), real.native())) {
      mounts.push_back(mount.mount_point);
    }
  }
  return mounts;
}

std::string MountFollower::named(const std::string& real) const {
  for (const std::filesystem::path& skip : skip_paths_) {
    if (lies_below(real, skip.native())) return {};
  }
  const Root* best = nullptr;
  for (const Root& root : roots_) {
    if (lies_below(real, root.real) && (!best || root.real.size() > best->real.size())) {
      best = &root;
    }
  }
  if (!best) return {};
  if (best->real == "/") return best->given == "/" ? real : best->given + real;
  return best->given + real.substr(best->real.size());
}

std::vector<MountFollower::Mount> MountFollower::appeared() {
  const std::vector<MountInfo> table = read_mount_info(MOUNT_INFO);
  // Unreadable for a moment: the next change looks again, with nothing taken as new.
  if (table.empty()) return {};
  std::vector<Mount> found;
  for (const MountInfo& mount : table) {
    if (known_.count(mount.id) || is_virtual_fs_type(mount.fs_type)) continue;
    const std::string& point = mount.mount_point.native();
    for (const Root& root : roots_) {
      const bool below = lies_below(point, root.real);
      if (!below && !lies_below(root.real, point)) continue;
      Mount appeared{below ? point : root.real, named(below ? point : root.real)};
      if (appeared.named.empty()) continue;
      const auto same = [&](const Mount& m) { return m.named == appeared.named; };
      if (std::none_of(found.begin(), found.end(), same)) found.push_back(std::move(appeared));
    }
  }
  known_ = ids_of(table);
  return found;
}

}  // namespace quillo
