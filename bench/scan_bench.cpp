// quillo_scan_bench ROOT [DATA_FOLDER]
// quillo_scan_bench --cpu-limit PERCENT SECONDS ROOT [PAUSE_MS]
//
// Runs one custom scan of ROOT with the real engine, no pause between files, and prints
// one line: files_scanned, threats_found and scan_time. The signature database lives in
// a private data folder, by default build/bench/scan_bench_data next to the build's bin
// folder, holding the default signatures. Neither folder may sit below a folder whose
// name the scanner flags (temp, tmp, startup, ...), or every file would count as a threat.
//
// With --cpu-limit the engine scans ROOT over and over for SECONDS seconds with the given
// processor limit and pause after every 100th file (default 0; the program's is 10), and
// prints the scan worker's share of one core over that time (the process's processor time,
// since the waiting main thread uses none). Otherwise the limit is 100: none.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bench_data.h"
#include "platform/known_folders.h"
#include "scan/scan_engine.h"
#include "scan/virus_database.h"

namespace fs = std::filesystem;

namespace {

bool holds_default_signatures(const quillo::VirusDatabase& db) {
  const quillo::Signatures& s = db.signatures();
  return s.md5.empty() && s.sha256.empty() &&
         s.patterns == quillo::VirusDatabase::default_patterns();
}

struct Outcome {
  std::vector<quillo::ScanResultEntry> results;
  quillo::ScanStats stats;
};

}  // namespace

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Scans `root` again and again for `seconds` at `percent`; prints the worker's share.
int limited_share(const quillo::VirusDatabase& db, const fs::path& data_folder,
                  const fs::path& root, int percent, double seconds, int pause_ms) {
  quillo::ScanEngineOptions options;
  options.pause = std::chrono::milliseconds(pause_ms);
  options.folders = quillo::KnownFolders::under_home(data_folder);
  options.rules = [percent] {
    quillo::ScanRules rules;
    rules.cpu_percent = percent;
    return rules;
  };
  quillo::ScanEngine engine(db, options);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const double cpu_before = process_cpu_seconds();
  long long files = 0;
  int scans = 0;
  while (Clock::now() < end) {
    std::promise<quillo::ScanStats> done;
    std::future<quillo::ScanStats> finished = done.get_future();
    const quillo::OpResult started =
        engine.custom_scan({root}, [&done](std::vector<quillo::ScanResultEntry>,
                                           quillo::ScanStats stats) { done.set_value(stats); });
    if (!started.success) {
      std::cerr << "quillo_scan_bench: the scan did not start: " << started.message << "\n";
      return 1;
    }
    if (finished.wait_until(end) == std::future_status::timeout) (void)engine.stop_scan();
    files += finished.get().files_scanned;
    ++scans;
    while (engine.worker_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_before;
  std::printf(
      "cpu_limit=%d pause=%dms seconds=%.2f scans=%d files_scanned=%lld worker_share=%.1f%%\n",
      percent, pause_ms, wall, scans, files, 100 * cpu / wall);
  return 0;
}

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--cpu-limit") {
    const fs::path data_folder = default_bench_data_folder();
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    quillo::VirusDatabase db(data_folder);
    return limited_share(db, data_folder, fs::absolute(argv[4]), std::atoi(argv[2]),
                         std::atof(argv[3]), argc == 6 ? std::atoi(argv[5]) : 0);
  }
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: quillo_scan_bench ROOT [DATA_FOLDER]\n";
    return 2;
  }
  std::error_code ec;
  const fs::path root = fs::absolute(argv[1], ec);
  if (ec || !fs::is_directory(root, ec)) {
    std::cerr << "quillo_scan_bench: " << argv[1] << " is not a folder\n";
    return 1;
  }
  const fs::path data_folder = argc == 3 ? fs::absolute(argv[2]) : default_bench_data_folder();
  fs::create_directories(data_folder, ec);
  if (ec) {
    std::cerr << "quillo_scan_bench: cannot create " << data_folder << ": " << ec.message() << "\n";
    return 1;
  }

  // The folder is ours alone: a database that is not the default one is made afresh.
  auto db = std::make_unique<quillo::VirusDatabase>(data_folder);
  if (!holds_default_signatures(*db)) {
    db.reset();
    fs::remove(data_folder / "virus_db.json", ec);
    db = std::make_unique<quillo::VirusDatabase>(data_folder);
  }

  quillo::ScanEngineOptions options;
  options.folders = quillo::KnownFolders::under_home(data_folder);
  options.pause = std::chrono::milliseconds(0);
  options.rules = [] {
    quillo::ScanRules rules;
    rules.cpu_percent = 100;
    return rules;
  };

  std::promise<Outcome> done;
  std::future<Outcome> outcome = done.get_future();
  Outcome result;
  {
    quillo::ScanEngine engine(*db, options);
    const quillo::OpResult started = engine.custom_scan(
        {root}, [&done](std::vector<quillo::ScanResultEntry> results, quillo::ScanStats stats) {
          done.set_value(Outcome{std::move(results), std::move(stats)});
        });
    if (!started.success) {
      std::cerr << "quillo_scan_bench: the scan did not start: " << started.message << "\n";
      return 1;
    }
    result = outcome.get();
  }  // the engine joins its worker here

  for (std::size_t i = 0; i < result.results.size() && i < 3; ++i) {
    std::cerr << "quillo_scan_bench: threat " << result.results[i].path << ": "
              << result.results[i].threat << "\n";
  }
  std::printf("files_scanned=%lld threats_found=%lld scan_time=%.3fs\n",
              static_cast<long long>(result.stats.files_scanned),
              static_cast<long long>(result.stats.threats_found), result.stats.scan_time);
  return 0;
}
