#pragma once

#include <chrono>
#include <cstdint>

namespace quillo {

// How far an archive is read. A limit reached ends the reading of that member (member size,
// nesting) or of the whole archive (the others), and is said once.
struct ArchiveLimits {
  std::uint64_t member_bytes = std::uint64_t{64} << 20;  // read from one member
  std::uint64_t total_bytes = std::uint64_t{256}
                              << 20;      // extracted from one archive, nested included
  std::uint32_t members = 10000;          // entries of one archive, nested included
  int depth = 10;                         // archives within archives
  std::chrono::milliseconds time{60000};  // for one archive
  // Extracted bytes per byte of the archive file, once more than ratio_floor was extracted.
  std::uint32_t ratio = 100;
  std::uint64_t ratio_floor = std::uint64_t{16} << 20;
  friend bool operator==(const ArchiveLimits&, const ArchiveLimits&) = default;
};

}  // namespace quillo
