#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/metrics.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "platform/worker.h"

namespace quillo {

struct PercentSample {
  std::string time;  // SAMPLE_TIME_FORMAT
  double percent = 0;
};

struct NetworkSample {
  std::string time;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_recv = 0;
};

using ProcessSample = ProcessRow;

// The sampler's series, oldest first, each at most MONITOR_SERIES_LIMIT long.
struct MonitorData {
  std::vector<PercentSample> cpu;
  std::vector<PercentSample> memory;
  std::vector<PercentSample> disk;
  std::vector<NetworkSample> network;
  std::vector<ProcessSample> processes;  // the busiest of the latest cycle, at most 10
};

inline constexpr std::size_t MONITOR_SERIES_LIMIT = 100;
inline constexpr std::size_t MONITOR_TOP_PROCESSES = 10;

struct DiskEntry {
  std::string device;
  std::filesystem::path mountpoint;
  std::string fstype;
  std::uint64_t total = 0;  // whole GB
  std::uint64_t used = 0;
  std::uint64_t free = 0;
  double percent = 0;
};

// A snapshot of the machine.
struct SystemInfo {
  HostInfo system;
  struct {
    std::optional<int> cores;
    int logical_cores = 0;
    std::optional<double> freq;  // MHz
    double usage = 0;
  } cpu;
  struct {
    std::uint64_t total = 0;  // whole GB
    std::uint64_t available = 0;
    std::uint64_t used = 0;
    double percent = 0;
  } memory;
  std::vector<DiskEntry> disks;
  NetworkTotals network;
};

// Bytes as whole GB, rounded down.
std::uint64_t whole_gb(std::uint64_t bytes);

struct SystemMonitorOptions {
  std::shared_ptr<Metrics> metrics;
  std::filesystem::path system_drive = "/";
  std::chrono::milliseconds cpu_interval{500};
  std::chrono::milliseconds error_pause{5000};
  NowFn now = system_now;
};

// Samples the machine's load on a background worker into bounded series.
class SystemMonitor {
 public:
  explicit SystemMonitor(SystemMonitorOptions options);
  ~SystemMonitor();
  SystemMonitor(const SystemMonitor&) = delete;
  SystemMonitor& operator=(const SystemMonitor&) = delete;

  // The interval in seconds; a start after a stop waits for the old worker, which the
  // stop has woken.
  OpResult start_monitoring(double interval = 2);
  OpResult stop_monitoring();
  bool monitoring() const { return monitoring_; }

  MonitorData get_monitor_data() const;
  // Null after a failure, with its console line. Runs on the caller's thread.
  std::optional<SystemInfo> get_system_info();

  Metrics& metrics() const { return *options_.metrics; }
  std::uint64_t cycles_completed() const { return cycles_completed_; }

  // Stops the worker, cuts its waits short and joins it; safe to call twice.
  void shutdown();

 private:
  void monitor_worker(Worker::Run& run, std::chrono::duration<double> interval);
  Status sample_once(Worker::Run& run);

  SystemMonitorOptions options_;
  std::atomic<bool> monitoring_{false};
  mutable std::mutex mutex_;  // guards monitor_data_
  MonitorData monitor_data_;
  std::optional<CpuTimes> snapshot_cpu_;  // the previous snapshot's reading (caller's thread)
  std::atomic<std::uint64_t> cycles_completed_{0};
  Worker worker_;  // last: joined before the fields its thread uses go
};

}  // namespace quillo
