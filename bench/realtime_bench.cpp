// quillo_realtime_bench ROOT [CYCLES] [DATA_FOLDER]
//
// Runs the real-time protection worker over ROOT alone, with no pause between cycles,
// for CYCLES cycles (default 6). The first cycle checks every file; the later ones find
// every key checked moments ago and only walk and read statuses. Prints one line:
//   files=N first_cycle_s=.. steady_cycle_s=.. (median of the later cycles)
//   last_check_bytes=.. bytes_per_file=.. rss_growth_kb=.. detections=..
// The signature database lives in a private data folder (default: scan_bench_data beside
// the build's bin folder) holding the default signatures. These cycles are the walk's.
//
// quillo_realtime_bench --idle walk|notify ROOT SECONDS [DATA_FOLDER]
//
// Runs protection as the program does (a pause of 5 s between cycles) over ROOT, waits for
// the first cycle, then measures the process's processor time over SECONDS with nothing
// changing. With notify it then writes 20 threats into ROOT/latency, one at a time, and
// times each until it is detected. Prints one line:
//   source=.. files=.. first_cycle_s=.. idle_cpu_percent=.. watches=.. bytes_per_file=..
//   latency_median_ms=.. latency_max_ms=..
//
// quillo_realtime_bench --reminders ROOT COUNT [DATA_FOLDER]
//
// Makes COUNT empty files whose names the default signatures flag below ROOT (removed again
// at the end) and runs protection with notifications over ROOT, a round every second and
// the recheck age below it, so that every round reminds of every threat left in place (a
// console line and a protection.log line each); the median of seven rounds is taken. Then
// times one pass over the same files of the reminder path as it was before reminders went
// out in batches (the whole path looked at, a time formatted for the entry and the alert,
// the console line written at once, the alert line of the JSON library's texts appended by
// opening and closing the log). Prints one line:
//   reminders=.. reminded_per_round=.. per_reminder_us=.. cpu_per_reminder_us=..
//   before_per_reminder_us=.. before_cpu_per_reminder_us=..

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_data.h"
#include "platform/console.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "platform/json_lines.h"
#include "platform/text_case.h"
#include "protection/alert_log.h"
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

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int idle(const std::string& source, const fs::path& root, int seconds, const fs::path& data) {
  std::error_code ec;
  fs::create_directories(data, ec);
  quillo::VirusDatabase db(data);
  quillo::RealTimeProtectionOptions options;
  options.watched_directories = {root};
  options.data_folder = data;
  options.source = source == "walk" ? quillo::RealTimeProtectionOptions::Source::walk
                                    : quillo::RealTimeProtectionOptions::Source::notifications;
  quillo::RealTimeProtection protection(db, options);
  const auto started = std::chrono::steady_clock::now();
  (void)protection.start_monitoring();
  while (protection.cycles_completed() == 0) std::this_thread::sleep_for(10ms);
  const double first_cycle =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const double cpu_before = process_cpu_seconds();
  const auto idle_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = process_cpu_seconds() - cpu_before;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_start).count();

  std::vector<double> latencies;
  if (options.source == quillo::RealTimeProtectionOptions::Source::notifications) {
    fs::create_directories(root / "latency", ec);
    std::this_thread::sleep_for(100ms);  // the new folder's watch
    for (int i = 0; i < 20; ++i) {
      const std::uint64_t before = protection.detection_count();
      const fs::path threat = root / "latency" / ("worm_" + std::to_string(i) + ".exe");
      const auto written = std::chrono::steady_clock::now();
      std::ofstream(threat) << "payload";
      while (protection.detection_count() == before &&
             std::chrono::steady_clock::now() - written < 30s) {
        std::this_thread::sleep_for(1ms);
      }
      latencies.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written)
              .count());
      fs::remove(threat, ec);
      std::this_thread::sleep_for(200ms);
    }
    fs::remove(root / "latency", ec);
  }
  const std::size_t files = protection.tracked_keys();
  const std::size_t bytes = protection.tracked_bytes();
  const std::size_t watches = protection.watch_count();
  protection.shutdown();
  std::sort(latencies.begin(), latencies.end());
  std::cout << "source=" << source << " files=" << files << " first_cycle_s=" << first_cycle
            << " idle_cpu_percent=" << (100.0 * cpu / wall) << " watches=" << watches
            << " bytes_per_file=" << (files ? static_cast<double>(bytes) / files : 0);
  if (latencies.empty()) {
    std::cout << " latency_median_ms=- latency_max_ms=-\n";
  } else {
    std::cout << " latency_median_ms=" << latencies[latencies.size() / 2]
              << " latency_max_ms=" << latencies.back() << "\n";
  }
  return 0;
}

// COUNT empty files named worm_N.exe, a thousand to a folder, made afresh; the paths. The
// tree goes again after the measurement, so that no later walk of "/" meets it.
std::vector<fs::path> flagged_tree(const fs::path& root, int count) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::remove_all(root, ec);
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / std::string("d").append(std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder, ec);
    files.push_back(folder / std::string("worm_").append(std::to_string(i)).append(".exe"));
    std::ofstream(files.back()).flush();
  }
  return files;
}

// One reminder as the worker made it before: the file looked at by its whole path, the
// entry and the alert each with its own time, the console line written at once, the alert
// line built of the JSON library's texts and appended by opening, appending and closing the
// log.
void reminder_before(const fs::path& file, const std::string& reason, const fs::path& data,
                     std::deque<quillo::ProtectionLogEntry>& kept) {
  (void)quillo::entry_info(file, true);
  kept.push_back(
      {file, reason, quillo::format_local_time(quillo::system_now(), quillo::DISPLAY_TIME_FORMAT)});
  if (kept.size() > 10000) kept.pop_front();
  const std::string line = "⚠️ 实时防护警报: " + file.string() + " - " + reason + "\n";
  (void)quillo::write_all(STDOUT_FILENO, line);
  const auto text = [](const std::string& t) {
    return quillo::Json(quillo::valid_utf8_or_replaced(t)).dump();
  };
  std::string record = "{";
  record.append(text("type")).append(": ").append(text("alert")).append(", ");
  record.append(text("file")).append(": ").append(text(file.string())).append(", ");
  record.append(text("reason")).append(": ").append(text(reason)).append(", ");
  record.append(text("time")).append(": ");
  record.append(text(quillo::format_local_time(quillo::system_now(), quillo::DISPLAY_TIME_FORMAT)));
  record.append("}\n");
  (void)quillo::append_log_line(data, quillo::PROTECTION_LOG_NAME, record);
}

int reminders(const fs::path& root, int count, const fs::path& data) {
  constexpr int ROUNDS = 7;
  const std::vector<fs::path> files = flagged_tree(root, count);
  std::error_code ec;
  const fs::path logs = root.parent_path() / (root.filename().string() + "_logs");
  fs::remove_all(logs, ec);
  fs::create_directories(data, ec);
  quillo::VirusDatabase db(data);
  quillo::RealTimeProtectionOptions options;
  options.watched_directories = {root};
  options.data_folder = logs / "now";
  options.cycle_pause = 1000ms;
  options.recheck_seconds = 0.5;
  quillo::RealTimeProtection protection(db, options);
  (void)protection.start_monitoring();
  while (protection.cycles_completed() == 0) std::this_thread::sleep_for(10ms);
  std::vector<double> rounds;
  const std::uint64_t reminded_before = protection.detection_count();
  const double cpu_before = process_cpu_seconds();
  for (std::uint64_t seen = protection.cycles_completed(); rounds.size() < ROUNDS;) {
    std::this_thread::sleep_for(1ms);
    if (protection.cycles_completed() > seen) {
      seen = protection.cycles_completed();
      rounds.push_back(protection.last_cycle_seconds());
    }
  }
  const std::uint64_t reminded = protection.detection_count() - reminded_before;
  (void)quillo::console_flush(std::chrono::seconds(60));
  const double cpu = process_cpu_seconds() - cpu_before;
  protection.shutdown();
  std::sort(rounds.begin(), rounds.end());

  std::deque<quillo::ProtectionLogEntry> kept;
  const std::string reason = "匹配病毒模式: worm";
  const double before_cpu_start = process_cpu_seconds();
  const auto before_start = std::chrono::steady_clock::now();
  for (const fs::path& file : files) reminder_before(file, reason, logs / "before", kept);
  const double before_wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - before_start).count();
  const double before_cpu = process_cpu_seconds() - before_cpu_start;

  const double n = static_cast<double>(files.size());
  std::cout << "reminders=" << files.size()
            << " reminded_per_round=" << static_cast<double>(reminded) / ROUNDS
            << " per_reminder_us=" << rounds[rounds.size() / 2] / n * 1e6
            << " cpu_per_reminder_us=" << cpu / static_cast<double>(reminded) * 1e6
            << " before_per_reminder_us=" << before_wall / n * 1e6
            << " before_cpu_per_reminder_us=" << before_cpu / n * 1e6 << "\n";
  fs::remove_all(logs, ec);
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--idle") {
    return idle(argv[2], fs::absolute(argv[3]), std::stoi(argv[4]),
                argc >= 6 ? fs::absolute(argv[5]) : default_bench_data_folder());
  }
  if (argc >= 4 && std::string(argv[1]) == "--reminders") {
    return reminders(fs::absolute(argv[2]), std::stoi(argv[3]),
                     argc >= 5 ? fs::absolute(argv[4]) : default_bench_data_folder());
  }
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
  options.source = quillo::RealTimeProtectionOptions::Source::walk;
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
