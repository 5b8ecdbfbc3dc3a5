#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/system_monitor.h"
#include "platform/metrics.h"

namespace quillo {

// What the security check reports, read from the engines when the check runs.
struct SecurityState {
  std::size_t signature_count = 0;  // MD5 digests plus name patterns
  bool protection_on = false;
  std::int64_t quarantined_files = 0;
};

// Where the four checks read from. Each source is asked only when its check runs, so a
// failing one ends only that check.
struct DiagnosisSources {
  std::function<std::optional<SystemInfo>()> system_info;
  std::function<SecurityState()> security;
  Metrics* metrics = nullptr;
};

// The lines of the system diagnosis: the heading, the system, security, disk space and
// process checks (each ending with an empty line), and the closing line.
std::vector<std::string> system_diagnosis_lines(const DiagnosisSources& sources);

}  // namespace quillo
