#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/metrics.h"

struct meminfo_info;
struct pids_info;
struct stat_info;

namespace quillo {

// Metrics from libproc2 (CPU, memory, processes) and libc (partitions, disks, network,
// host), with /proc/cpuinfo and sysfs for the processor.
class LinuxMetrics final : public Metrics {
 public:
  explicit LinuxMetrics(std::filesystem::path mount_table = "/proc/self/mounts");
  ~LinuxMetrics() override;

  CpuTimes cpu_times() override;
  MemoryTotals memory() override;
  std::vector<Partition> partitions() override;
  Result<DiskUsage> disk_usage(const std::filesystem::path& path) override;
  NetworkTotals network() override;
  std::vector<ProcessRow> processes() override;
  std::vector<std::optional<std::string>> process_names() override;
  HostInfo host() override;
  CpuInfo cpu_info() override;

 private:
  // MemTotal and MemAvailable in KiB, read afresh; the caller holds the mutex.
  std::pair<std::uint64_t, std::uint64_t> read_memory_kib();

  std::filesystem::path mount_table_;
  std::mutex mutex_;  // each libproc2 handle is used by one caller at a time
  stat_info* stat_ = nullptr;
  meminfo_info* meminfo_ = nullptr;
  pids_info* pids_ = nullptr;
  pids_info* names_ = nullptr;
  std::map<int, unsigned long long> previous_ticks_;
  std::chrono::steady_clock::time_point previous_listing_{};
};

}  // namespace quillo
