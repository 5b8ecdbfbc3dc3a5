// quillo_scan_bench ROOT [DATA_FOLDER]
//
// Runs one custom scan of ROOT with the real engine, no pause between files, and prints
// one line: files_scanned, threats_found and scan_time. The signature database lives in
// a private data folder, by default build/bench/scan_bench_data next to the build's bin
// folder, holding the default signatures. Neither folder may sit below a folder whose
// name the scanner flags (temp, tmp, startup, ...), or every file would count as a threat.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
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

int main(int argc, char** argv) {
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
