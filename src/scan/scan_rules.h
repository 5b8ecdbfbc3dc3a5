#pragma once

#include "platform/path_names.h"
#include "scan/verdict_rules.h"

namespace quillo {

// What a scan or protection worker takes from the settings when it starts, and keeps for
// its whole run: no setting is read per file.
struct ScanRules {
  PathExclusions exclusions;
  VerdictRules verdict;
  // What a quick scan judges after its roots: the programs that start with the session and
  // the executables of the running processes.
  bool startup_programs = false;
  bool running_programs = false;
  // Whether protection follows the removable volumes plugged in while it runs.
  bool removable_volumes = true;
  // The worker's share of one core; 100 sets no limit.
  int cpu_percent = 100;
  friend bool operator==(const ScanRules&, const ScanRules&) = default;
};

}  // namespace quillo
