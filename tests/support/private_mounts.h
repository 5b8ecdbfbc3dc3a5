#pragma once

// Fresh volumes over the machine's own folders (/var/log, /var/tmp, /tmp), for a test that
// runs the whole program against system-like folders. The volumes are mounted in a mount
// namespace of the test process's own (its calling thread, and every process and thread it
// starts later: a program forked from it sees them too), so nobody else on the machine sees
// them, nothing is written to the real folders, and they go with the process.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillo::testing {

// Moves this process (its calling thread and every thread started from it later) into a
// mount namespace of its own whose mounts reach no other namespace, once. Empty when that
// worked, else why not.
const std::string& enter_private_mount_namespace();

// Makes `image`, an ext4 volume holding a copy of the tree at `contents` in which every entry
// was last read, written and changed, and was made, at `time` (seconds since 1970): files
// that came long ago, which no running system can make, since it sets the change time
// itself. Needs mkfs.ext4 and debugfs (e2fsprogs). Empty when made, else why not.
std::string make_aged_volume(const std::filesystem::path& image,
                             const std::filesystem::path& contents, std::int64_t time);

// What covers a folder: an empty tmpfs, or a volume image (see make_aged_volume), mounted
// through a loop device.
struct Cover {
  std::filesystem::path folder;
  std::filesystem::path image = {};
};

class PrivateMounts {
 public:
  // Covers each folder, in order. Each must exist already: a missing one is not made on the
  // real machine. When any of them cannot be covered, those covered are uncovered again and
  // why_not() says why.
  explicit PrivateMounts(std::vector<Cover> covers);
  // Covers each folder with an empty tmpfs.
  explicit PrivateMounts(const std::vector<std::filesystem::path>& folders);
  // Unmounts them, the last first, so what the test wrote there goes with them.
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // True when every folder is now covered by a volume of this test's own.
  bool ready() const { return why_not_.empty(); }
  // Why the folders could not be covered, for the message of a skipped test.
  const std::string& why_not() const { return why_not_; }
  const std::vector<std::filesystem::path>& folders() const { return mounted_; }

 private:
  void uncover();

  std::vector<std::filesystem::path> mounted_;
  std::string why_not_;
};

}  // namespace quillo::testing
