// quillo_realtime_bench ROOT [CYCLES] [DATA_FOLDER]
//
// Runs the real-time protection worker over ROOT alone, with no pause between cycles,
// for CYCLES cycles (default 6). The first cycle checks every file; the later ones find
// every key checked moments ago and only walk and read statuses. Prints one line:
//   files=N first_cycle_s=.. steady_cycle_s=.. (median of the later cycles)
//   last_check_bytes=.. bytes_per_file=.. rss_growth_kb=.. detections=..
// The signature database lives in a private data folder (default: scan_bench_data beside
// the build's bin folder) holding the default signatures.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "protection/realtime_protection.h"
#include "scan/virus_database.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: quillo_realtime_bench ROOT [CYCLES] [DATA_FOLDER]\n";
    return 2;
  }
  std::error_code ec;
  const fs::path root = fs::absolute(argv[1], ec);
  if (ec || !fs::is_directory(root, ec)) {
    std::cerr << "quillo_realtime_bench: " << argv[1] << " is not a folder\n";
    return 1;
  }
  const int cycles = argc >= 3 ? std::max(2, std::stoi(argv[2])) : 6;
  const fs::path data_folder = argc == 4 ? fs::absolute(argv[3]) : default_bench_data_folder();
  fs::create_directories(data_folder, ec);
  quillo::VirusDatabase db(data_folder);

  quillo::RealTimeProtectionOptions options;
  options.watched_directories = {root};
  options.data_folder = data_folder;
  options.cycle_pause = 0ms;
  quillo::RealTimeProtection protection(db, options);

  const long rss_before = rss_kb();
  std::vector<double> seconds;
  (void)protection.start_monitoring();
  for (std::uint64_t seen = 0; seen < static_cast<std::uint64_t>(cycles);) {
    std::this_thread::sleep_for(1ms);
    const std::uint64_t done = protection.cycles_completed();
    // The duration of the cycle that ended last (cycles take far longer than the sleep).
    if (done > seen) {
      seconds.push_back(protection.last_cycle_seconds());
      seen = done;
    }
  }
  (void)protection.stop_monitoring();
  const long rss_after = rss_kb();
  const std::size_t files = protection.tracked_keys();
  const std::size_t bytes = protection.tracked_bytes();
  const std::uint64_t detections = protection.detection_count();
  protection.shutdown();

  std::vector<double> steady(seconds.begin() + 1, seconds.end());
  std::sort(steady.begin(), steady.end());
  std::cout << "files=" << files << " first_cycle_s=" << seconds.front()
            << " steady_cycle_s=" << steady[steady.size() / 2] << " last_check_bytes=" << bytes
            << " bytes_per_file=" << (files ? static_cast<double>(bytes) / files : 0)
            << " rss_growth_kb=" << (rss_after - rss_before) << " detections=" << detections
            << "\n";
  return 0;
}
