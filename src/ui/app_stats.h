#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillo {

// The counters of the current run; in memory only, owned by the UI thread.
struct AppStats {
  std::int64_t scans_today = 0;
  std::int64_t threats_found = 0;
  std::int64_t threats_removed = 0;
  std::int64_t protection_days = 1;
  std::int64_t total_cleaned = 0;  // bytes
  std::optional<std::string> last_cleanup;
};

}  // namespace quillo
