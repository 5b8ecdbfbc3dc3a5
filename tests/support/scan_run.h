#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

#include "scan/scan_engine.h"

namespace quillo::testing {

// One custom scan of `roots` by the engine, without its pause, with the folders of a home
// below `home`; what it found, in its order.
inline std::vector<ScanResultEntry> scan_for_threats(
    const VirusDatabase& db, const std::filesystem::path& home,
    const std::vector<std::filesystem::path>& roots) {
  ScanEngineOptions options;
  options.folders = KnownFolders::under_home(home);
  options.pause = std::chrono::milliseconds(0);
  ScanEngine engine(db, options);
  std::promise<std::vector<ScanResultEntry>> done;
  if (!engine
           .custom_scan(roots, [&](std::vector<ScanResultEntry> found,
                                   ScanStats) { done.set_value(std::move(found)); })
           .success) {
    return {};
  }
  return done.get_future().get();
}

}  // namespace quillo::testing
