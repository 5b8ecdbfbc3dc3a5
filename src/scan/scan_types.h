#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/virus_verdict.h"

namespace quillo {

inline constexpr const char* SCAN_STATUS_PENDING = "待处理";

// One file judged to be a threat.
struct ScanResultEntry {
  std::filesystem::path path;
  std::string threat;
  std::string time;
  std::string status = SCAN_STATUS_PENDING;
  // What the verdict rests on (kind, signature, its file, rules, metadata, member).
  std::shared_ptr<const VerdictDetails> details;

  // Entries are alike when they say the same; their details are what they rest on.
  friend bool operator==(const ScanResultEntry& a, const ScanResultEntry& b) {
    return a.path == b.path && a.threat == b.threat && a.time == b.time && a.status == b.status;
  }
};

// The statistics of one scan.
struct ScanStats {
  std::int64_t files_scanned = 0;
  std::int64_t threats_found = 0;
  std::int64_t partly_read = 0;      // clean files whose content was not judged whole
  double scan_time = 0;              // seconds, set when the worker ends
  std::optional<double> start_time;  // seconds since 1970, when the scan was accepted
};

// What a scan did, told once per accepted scan when its worker ends.
struct ScanSummary {
  std::string scan_type;
  std::vector<std::filesystem::path> roots;
  ScanStats stats;
  bool stopped = false;  // ended by a stop or shutdown before it had walked everything
};

// Called once per accepted scan with copies of the results and statistics, where the
// engine's deliver function puts it (the UI thread in the program).
using ScanCallback = std::function<void(std::vector<ScanResultEntry>, ScanStats)>;

}  // namespace quillo
