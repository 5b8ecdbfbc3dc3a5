#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/metrics.h"

namespace quillo {

// Metrics from Win32: system times, the memory status, a Toolhelp snapshot of the processes,
// the fixed drives, the interface table, and the registry's description of the processor.
class WindowsMetrics final : public Metrics {
 public:
  WindowsMetrics() = default;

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
  // A process's CPU time so far, with its start, so that a pid used again by a new process
  // is not compared with the old one's time.
  struct ProcessTime {
    std::uint64_t created = 0;
    std::uint64_t cpu = 0;  // kernel and user, in 100 ns
  };

  std::mutex mutex_;  // guards the previous listing
  std::map<int, ProcessTime> previous_times_;
  std::chrono::steady_clock::time_point previous_listing_{};
};

}  // namespace quillo
