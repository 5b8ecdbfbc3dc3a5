// quillo_realtime_cache_bench ROOT DATA_FOLDER --cache first|second [OPTIONS]
//
// Protection with notifications over ROOT, which holds a generated tree, with a hash list
// of --digests random MD5 lines in DATA_FOLDER/signatures/cache.hdb and its verdicts kept in
// DATA_FOLDER/verdicts.bin. `first` deletes the cache file and writes the list; `second`
// takes both as the first left them, in a new process over the unchanged tree. Each times
// the start until the first walk ends, with the process's processor time (getrusage), the
// bytes read (rchar of /proc/self/io) and the files whose content was read meanwhile, then
// the shutdown that writes the cache. `second` then stays idle for --idle seconds and lets a
// child process write --rate files a second for --write seconds into ROOT/downloads, named
// x_N.worm.exe so that the name heuristics flag each, and counts the ones alerted.
//   --digests N  100000   --seed N  1   --walked S  300
//   --idle S     30       --rate N  1000   --write S  10   --cap S  60
//   --capacity N the files the cache keeps, the program's own 1,000,000 by default
// Prints one line (alert lines of the console come before it):
//   cache=.. walk_s=.. cpu_s=.. rchar=.. cache_bytes=.. content_reads=.. shutdown_s=..
//   peak_rss_kb=.. [idle_cpu_percent=.. write_cpu_percent=.. written=.. alerted=..]

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "bench_writer.h"
#include "hash_list.h"
#include "platform/console.h"
#include "proc_status.h"
#include "protection/alert_log.h"
#include "protection/realtime_protection.h"
#include "scan/virus_database.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
  fs::path root;
  fs::path data;
  bool second = false;
  int digests = 100000;
  std::uint64_t seed = 1;
  double walked = 300;
  double idle = 30;
  int rate = 1000;
  double write = 10;
  double cap = 60;
  std::size_t capacity = quillo::VerdictCache::DEFAULT_CAPACITY;
};

// User and system time of the whole process, in seconds.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bytes this process has read through read() and its kin, from /proc/self/io.
long long read_chars() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool parse(int argc, char** argv, Options& options) {
  if (argc < 5) return false;
  std::error_code ec;
  options.root = fs::canonical(argv[1], ec);  // the spelling the watcher reports paths in
  if (ec || !fs::is_directory(options.root, ec)) {
    std::cerr << "quillo_realtime_cache_bench: " << argv[1] << " is not a folder\n";
    return false;
  }
  options.data = fs::absolute(argv[2]);
  bool mode = false;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--cache" && (value == "first" || value == "second")) {
      options.second = value == "second";
      mode = true;
    } else if (flag == "--digests") {
      options.digests = std::stoi(value);
    } else if (flag == "--seed") {
      options.seed = std::stoull(value);
    } else if (flag == "--walked") {
      options.walked = std::stod(value);
    } else if (flag == "--idle") {
      options.idle = std::stod(value);
    } else if (flag == "--rate") {
      options.rate = std::stoi(value);
    } else if (flag == "--write") {
      options.write = std::stod(value);
    } else if (flag == "--cap") {
      options.cap = std::stod(value);
    } else if (flag == "--capacity") {
      options.capacity = std::stoull(value);
    } else {
      return false;
    }
  }
  return mode && (argc - 3) % 2 == 0 && options.rate > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: quillo_realtime_cache_bench ROOT DATA_FOLDER --cache first|second"
                 " [--digests N] [--seed N] [--walked S] [--idle S] [--rate N] [--write S]"
                 " [--cap S] [--capacity N]\n";
    return 2;
  }
  const fs::path downloads = options.root / "downloads";
  const fs::path cache_file = options.data / "verdicts.bin";
  const fs::path list = options.data / "signatures" / "cache.hdb";
  std::error_code ec;
  if (!options.second) {
    fs::remove(cache_file, ec);
    fs::remove_all(downloads, ec);
    if (!write_hash_list(options.data, "cache.hdb", options.seed, options.digests, {})) {
      std::cerr << "quillo_realtime_cache_bench: cannot write the hash list in " << options.data
                << "\n";
      return 1;
    }
  } else if (!fs::exists(list, ec) || !fs::exists(cache_file, ec)) {
    std::cerr << "quillo_realtime_cache_bench: run --cache first before --cache second\n";
    return 1;
  }
  fs::create_directories(downloads, ec);
  fs::remove(options.data / quillo::PROTECTION_LOG_NAME, ec);
  // Forked first, while this process has no other thread.
  RateWriter writer;
  if (options.second &&
      !writer.start(
          [&downloads](long n) { return downloads / ("x_" + std::to_string(n) + ".worm.exe"); },
          options.rate, 0)) {
    std::cerr << "quillo_realtime_cache_bench: cannot start the writer\n";
    return 1;
  }

  quillo::VirusDatabase db(options.data);
  std::atomic<long> content_reads{0};
  std::mutex mutex;  // guards alerted
  std::set<std::string> alerted;
  const std::string flagged_reason = "匹配病毒模式: worm";
  quillo::RealTimeProtectionOptions protection_options;
  protection_options.watched_directories = {options.root};
  protection_options.data_folder = options.data;
  protection_options.verdict_cache_file = cache_file;
  protection_options.verdict_cache_capacity = options.capacity;
  protection_options.on_content_read = [&](const fs::path&) { ++content_reads; };
  protection_options.on_detections = [&](const std::vector<quillo::Detection>& found) {
    std::lock_guard lock(mutex);
    for (const quillo::Detection& detection : found) {
      if (detection.reason == flagged_reason && detection.path.parent_path() == downloads) {
        alerted.insert(detection.path.string());
      }
    }
  };
  quillo::RealTimeProtection protection(db, protection_options);

  const std::uintmax_t cache_bytes = options.second ? fs::file_size(cache_file, ec) : 0;
  const long long rchar_before = read_chars();
  const double cpu_before = process_cpu_seconds();
  const Clock::time_point start = Clock::now();
  const quillo::OpResult started = protection.start_monitoring();
  if (!started.success) {
    std::cerr << "quillo_realtime_cache_bench: " << started.message << "\n";
    return 1;
  }
  while (protection.cycles_completed() == 0 && since(start) < options.walked) {
    std::this_thread::sleep_for(10ms);
  }
  const bool walked = protection.cycles_completed() > 0;
  const double walk_s = since(start);
  const double cpu_s = process_cpu_seconds() - cpu_before;
  const long long rchar = read_chars() - rchar_before;
  const long reads = content_reads.load();
  const long peak_rss_kb = status_kb("VmHWM:");
  const bool notified = protection.notified();
  if (!walked) std::cerr << "quillo_realtime_cache_bench: the first walk did not end in time\n";
  std::string tail;
  if (options.second) {
    const double idle_before = process_cpu_seconds();
    const Clock::time_point idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idle));
    const double idle_cpu = 100 * (process_cpu_seconds() - idle_before) / since(idle_start);

    const double write_before = process_cpu_seconds();
    const Clock::time_point write_start = Clock::now();
    writer.go();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.write));
    const auto [written, rate] = writer.finish();
    const double write_cpu = 100 * (process_cpu_seconds() - write_before) / since(write_start);
    // The last files written may still be on their way to an alert.
    const Clock::time_point wait_start = Clock::now();
    std::size_t count = 0;
    while (since(wait_start) < options.cap) {
      {
        std::lock_guard lock(mutex);
        count = alerted.size();
      }
      if (static_cast<long>(count) >= written) break;
      std::this_thread::sleep_for(50ms);
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  " idle_cpu_percent=%.2f write_cpu_percent=%.2f written=%ld write_rate=%.0f "
                  "alerted=%zu",
                  idle_cpu, write_cpu, written, rate, count);
    tail = text;
  }

  const Clock::time_point stop_start = Clock::now();
  protection.shutdown();
  const double shutdown_s = since(stop_start);
  (void)quillo::console_flush(10s);
  const std::uintmax_t saved_bytes = fs::file_size(cache_file, ec);
  if (options.second) fs::remove_all(downloads, ec);

  std::printf(
      "cache=%s walked=%d notified=%d walk_s=%.2f cpu_s=%.2f rchar=%lld cache_bytes=%ju "
      "content_reads=%ld shutdown_s=%.3f saved_bytes=%ju capacity=%zu peak_rss_kb=%ld%s\n",
      options.second ? "second" : "first", walked ? 1 : 0, notified ? 1 : 0, walk_s, cpu_s, rchar,
      static_cast<std::uintmax_t>(cache_bytes), reads, shutdown_s,
      static_cast<std::uintmax_t>(saved_bytes), options.capacity, peak_rss_kb, tail.c_str());
  return 0;
}
