#pragma once

#include <sys/vfs.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/native.h"

namespace quillo {

// The folders a fanotify group asks the kernel to leave out, so that busy writes there
// cost this process nothing (Linux 6.0 and later; an older kernel refuses, and then every
// change is read as before). An ignore mark covers one folder and its entries: each folder
// is marked with its subfolders on the same mount, up to a bound. The kernel's word is
// never relied upon: what it still reports of these folders is the caller's to filter.
//
// A mark stays with its folder wherever it is moved, so a folder moved out from below an
// ignored one has its marks taken off when the move is read; when reports were lost,
// clear() takes every mark off and the next place() marks afresh.
class FanotifyIgnoreMarks {
 public:
  FanotifyIgnoreMarks(int group, std::vector<std::filesystem::path> folders);

  // Where the file system `fs` was marked whole, from which its events are named; empty
  // when it is not.
  using MarkedAt = std::function<std::string(const struct statfs& fs)>;
  // Marks the folders not marked yet that are there, on a file system marked whole.
  void place(const MarkedAt& marked_at);
  // A folder moved in at `real` (links resolved), entry `name` of the folder open as
  // `parent`: unless it lies below an ignored folder, whatever marks it carries come off.
  void moved_in(int parent, const char* name, const std::string& real);
  // Takes every mark off; the next place() marks everything again.
  void clear();

 private:
  void _walk(UniqueFd root, std::uint64_t mount, bool add);
  bool _mark(int folder, bool add);

  int group_;
  std::vector<std::filesystem::path> folders_;
  // For each folder, its real path once marked; empty while not.
  std::vector<std::string> placed_;
  // The kernel refuses ignore marks: none is asked for again.
  bool refused_ = false;
  // Out of marks: none is asked for again until the next clear().
  bool full_ = false;
};

}  // namespace quillo
