// quillo_realtime_latency_bench ROOT DATA_FOLDER [OPTIONS]
//
// Protection with notifications over ROOT, which holds a generated tree, judging with a
// hash list of --digests MD5 lines (random digests that name nothing, and the threats'
// own) that it writes to DATA_FOLDER/signatures/latency.hdb. As soon as protection is
// started, while its first walk goes on, --threats files whose digests the list holds are
// written into ROOT/downloads at random moments (seeded) within --window seconds; each is
// timed on the steady clock from its writer's close() to the alert that names it
// (on_detections). One not alerted within --cap seconds of its close counts as missed.
//   --threats N   100        --digests N  100000     --seed N  1
//   --window S    60         --cap S      120
//   --reload S    reloads the signature folder and hands the signatures to protection
//                 just before the first threat and every S seconds after
//   --busy RATE   a child process writes RATE files a second into ROOT/busy, each created,
//                 written and closed, and removes them again a moment later
//   --walked S    then waits up to S seconds from the start for the first walk to end, so
//                 that the peak memory is that of the whole tree walked
// Prints one line (alert lines of the console come before it):
//   revision=new|base threats=.. alerted=.. missed=.. p50_ms=.. p99_ms=.. max_ms=..
//   not_by_list=.. first_walk_s=..|- peak_rss_kb=.. reloads=.. busy_files=.. busy_rate=..
// The same source builds against the revision before walks went on beside the events'
// thread, which took new signatures by a restart. There first_walk_s is the end of the
// first walk whole or cut short by such a restart, and the peak memory is the largest of
// all the workers' since the start.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_rng.h"
#include "bench_writer.h"
#include "hash_list.h"
#include "platform/console.h"
#include "platform/digest.h"
#include "proc_status.h"
#include "protection/alert_log.h"
#include "protection/realtime_protection.h"
#include "scan/virus_database.h"

#if __has_include("protection/background_walks.h")
#define QUILLO_RENEWS_SIGNATURES 1
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
  fs::path root;
  fs::path data;
  int threats = 100;
  int digests = 100000;
  std::uint64_t seed = 1;
  double window = 60;
  double cap = 120;
  double reload = 0;
  int busy_rate = 0;
  double walked = 0;
};

struct Threat {
  fs::path path;
  std::vector<unsigned char> content;
  std::string md5;
  double offset = 0;  // seconds after the start at which it is written
  Clock::time_point closed{};
  std::optional<Clock::time_point> alerted;
  bool by_list = false;
};

// The threats, their digests in a hash list among random ones, and the moments they are
// written at, all from the seed.
std::vector<Threat> make_threats(const Options& options) {
  Rng rng(options.seed);
  std::vector<Threat> threats(static_cast<std::size_t>(options.threats));
  for (std::size_t i = 0; i < threats.size(); ++i) {
    Threat& threat = threats[i];
    threat.path = options.root / "downloads" / ("setup_" + std::to_string(i) + ".exe");
    threat.content.resize(rng.between(1024, 16384));
    for (unsigned char& byte : threat.content) byte = static_cast<unsigned char>(rng.next());
    quillo::StreamDigests digest(quillo::DIGEST_MD5);
    digest.update(threat.content.data(), threat.content.size());
    threat.md5 = digest.finish().md5;
    threat.offset = 1.0 + rng.unit() * (options.window - 1.0);
  }
  std::sort(threats.begin(), threats.end(),
            [](const Threat& a, const Threat& b) { return a.offset < b.offset; });
  return threats;
}

bool write_threats_list(const Options& options, const std::vector<Threat>& threats) {
  std::vector<ListedDigest> listed;
  for (const Threat& threat : threats) listed.push_back({threat.md5, threat.content.size()});
  return write_hash_list(options.data, "latency.hdb", options.seed, options.digests, listed);
}

// Written as a program writes a download; the time is taken just before close(), the
// moment from which the alert is awaited.
bool write_threat(Threat& threat) {
  const int fd = ::open(threat.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_whole(fd, threat.content.data(), threat.content.size());
  threat.closed = Clock::now();
  return ::close(fd) == 0 && written;
}

void renew(quillo::VirusDatabase& db, quillo::RealTimeProtection& protection) {
  (void)db.reload();
#ifdef QUILLO_RENEWS_SIGNATURES
  (void)protection.renew_signatures();
#else
  (void)protection.restart();
#endif
}

double nearest_rank(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

bool parse(int argc, char** argv, Options& options) {
  if (argc < 3) return false;
  std::error_code ec;
  options.root = fs::canonical(argv[1], ec);  // the spelling the watcher reports paths in
  if (ec || !fs::is_directory(options.root, ec)) {
    std::cerr << "quillo_realtime_latency_bench: " << argv[1] << " is not a folder\n";
    return false;
  }
  options.data = fs::absolute(argv[2]);
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--threats")
      options.threats = std::stoi(value);
    else if (flag == "--digests")
      options.digests = std::stoi(value);
    else if (flag == "--seed")
      options.seed = std::stoull(value);
    else if (flag == "--window")
      options.window = std::stod(value);
    else if (flag == "--cap")
      options.cap = std::stod(value);
    else if (flag == "--reload")
      options.reload = std::stod(value);
    else if (flag == "--busy")
      options.busy_rate = std::stoi(value);
    else if (flag == "--walked")
      options.walked = std::stod(value);
    else
      return false;
  }
  return (argc - 3) % 2 == 0 && options.threats > 0 && options.window > 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: quillo_realtime_latency_bench ROOT DATA_FOLDER [--threats N] [--digests N]"
                 " [--seed N] [--window S] [--cap S] [--reload S] [--busy RATE] [--walked S]\n";
    return 2;
  }
  const fs::path downloads = options.root / "downloads";
  const fs::path busy = options.root / "busy";
  std::error_code ec;
  fs::remove_all(downloads, ec);
  fs::remove_all(busy, ec);
  fs::create_directories(downloads, ec);
  if (options.busy_rate > 0) fs::create_directories(busy, ec);
  // Forked first, while this process has no other thread.
  // A file stays about a fifth of a second: enough to be judged, never enough to fill
  // the disk.
  RateWriter busy_writer;
  if (options.busy_rate > 0 &&
      !busy_writer.start([&busy](long n) { return busy / ("busy_" + std::to_string(n) + ".dat"); },
                         options.busy_rate, std::max(1, options.busy_rate / 5))) {
    std::cerr << "quillo_realtime_latency_bench: cannot start the busy writer\n";
    return 1;
  }

  std::vector<Threat> threats = make_threats(options);
  if (!write_threats_list(options, threats)) {
    std::cerr << "quillo_realtime_latency_bench: cannot write the hash list in " << options.data
              << "\n";
    return 1;
  }
  fs::remove(options.data / quillo::PROTECTION_LOG_NAME, ec);
  std::unordered_map<std::string, std::size_t> by_path;
  for (std::size_t i = 0; i < threats.size(); ++i) by_path[threats[i].path.string()] = i;

  quillo::VirusDatabase db(options.data);
  std::mutex mutex;  // guards the threats' alert fields
  std::condition_variable alerted;
  quillo::RealTimeProtectionOptions protection_options;
  protection_options.watched_directories = {options.root};
  protection_options.data_folder = options.data;
  protection_options.on_detections = [&](const std::vector<quillo::Detection>& found) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex);
    for (const quillo::Detection& detection : found) {
      const auto known = by_path.find(detection.path.string());
      if (known == by_path.end() || threats[known->second].alerted) continue;
      threats[known->second].alerted = now;
      threats[known->second].by_list = detection.reason.rfind("已知病毒: ", 0) == 0;
    }
    alerted.notify_all();
  };
  quillo::RealTimeProtection protection(db, protection_options);

  const quillo::OpResult started_protection = protection.start_monitoring();
  if (!started_protection.success) {
    std::cerr << "quillo_realtime_latency_bench: " << started_protection.message << "\n";
    return 1;
  }
  const Clock::time_point start = Clock::now();
  busy_writer.go();

  // The end of the first walk, seen from beside.
  std::atomic<bool> done{false};
  std::atomic<double> first_walk{-1};
  std::thread walk_watch([&] {
    while (!done && protection.cycles_completed() == 0) std::this_thread::sleep_for(10ms);
    if (protection.cycles_completed() > 0) {
      first_walk = std::chrono::duration<double>(Clock::now() - start).count();
    }
  });

  std::atomic<int> reloads{0};
  std::mutex reload_mutex;
  std::condition_variable reload_wake;
  std::thread reloader;
  if (options.reload > 0) {
    reloader = std::thread([&] {
      auto next = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              std::max(0.0, threats.front().offset - 0.5)));
      std::unique_lock lock(reload_mutex);
      while (!reload_wake.wait_until(lock, next, [&] { return done.load(); })) {
        renew(db, protection);
        ++reloads;
        next += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.reload));
      }
    });
  }

  int unwritten = 0;
  for (Threat& threat : threats) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(threat.offset)));
    if (!write_threat(threat)) ++unwritten;
  }
  const auto cap =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.cap));
  {
    std::unique_lock lock(mutex);
    for (const Threat& threat : threats) {
      alerted.wait_until(lock, threat.closed + cap, [&] { return threat.alerted.has_value(); });
    }
  }
  if (options.walked > 0) {
    const auto walked_by = start + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(options.walked));
    while (first_walk < 0 && Clock::now() < walked_by) std::this_thread::sleep_for(50ms);
  }
  const long peak_rss_kb = status_kb("VmHWM:");

  done = true;
  {
    std::lock_guard lock(reload_mutex);
    reload_wake.notify_all();
  }
  if (reloader.joinable()) reloader.join();
  walk_watch.join();
  const auto [busy_files, busy_rate] = busy_writer.finish();
  protection.shutdown();
  (void)quillo::console_flush(10s);

  std::vector<double> latencies;
  int not_by_list = 0;
  {
    std::lock_guard lock(mutex);
    for (const Threat& threat : threats) {
      if (!threat.alerted || *threat.alerted - threat.closed > cap) continue;
      latencies.push_back(std::max(
          0.0, std::chrono::duration<double, std::milli>(*threat.alerted - threat.closed).count()));
      if (!threat.by_list) ++not_by_list;
    }
  }
  std::sort(latencies.begin(), latencies.end());
  fs::remove_all(downloads, ec);
  fs::remove_all(busy, ec);

#ifdef QUILLO_RENEWS_SIGNATURES
  const char* revision = "new";
#else
  const char* revision = "base";
#endif
  std::printf(
      "revision=%s threats=%d alerted=%zu missed=%zu unwritten=%d p50_ms=%s p99_ms=%s "
      "max_ms=%s not_by_list=%d first_walk_s=%s peak_rss_kb=%ld reloads=%d busy_files=%ld "
      "busy_rate=%.0f\n",
      revision, options.threats, latencies.size(), threats.size() - latencies.size(), unwritten,
      latencies.empty() ? "-" : std::to_string(nearest_rank(latencies, 0.5)).c_str(),
      latencies.empty() ? "-" : std::to_string(nearest_rank(latencies, 0.99)).c_str(),
      latencies.empty() ? "-" : std::to_string(latencies.back()).c_str(), not_by_list,
      first_walk < 0 ? "-" : std::to_string(first_walk.load()).c_str(), peak_rss_kb, reloads.load(),
      busy_files, busy_rate);
  return 0;
}
