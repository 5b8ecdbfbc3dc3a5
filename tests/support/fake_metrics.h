/*
 * Answers the program's questions about the system from public fields that a test fills in.
 * Readings that may change during a test are taken under `mutex`, so a test that alters them while
 * another thread reads must hold it too. host_info and cpu are read without the lock and have to
 * be set beforehand.
 */
#pragma once

#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/metrics.h"

namespace quillo::testing {

// Metrics from fixed values that a test sets; every reading can be made to fail.
class FakeMetrics final : public Metrics {
 public:
  std::mutex mutex;
  CpuTimes times;              // each cpu_times() call adds cpu_step to it
  CpuTimes cpu_step{25, 100};  // 25% busy
  MemoryTotals memory_totals{16ULL << 30, 8ULL << 30, 8ULL << 30, 50.0};
  std::vector<Partition> partition_list;
  std::map<std::filesystem::path, Result<DiskUsage>> usage;
  NetworkTotals network_totals;
  std::vector<ProcessRow> process_rows;
  HostInfo host_info{"Linux", "6.1.0-test", "64bit", "Test CPU", "testhost"};
  CpuInfo cpu{4, 8, 2400.0};
  int fail_processes = 0;  // so many listings fail before they work again

  CpuTimes cpu_times() override {
    std::lock_guard lock(mutex);
    // Two calls in a row differ by exactly cpu_step, so by default a caller that compares them
    // sees 25 busy of 100, however quickly it asks.
    times.busy += cpu_step.busy;
    times.total += cpu_step.total;
    return times;
  }
  MemoryTotals memory() override {
    std::lock_guard lock(mutex);
    return memory_totals;
  }
  std::vector<Partition> partitions() override {
    std::lock_guard lock(mutex);
    return partition_list;
  }
  Result<DiskUsage> disk_usage(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex);
    const auto it = usage.find(path);
    // A path the test did not list fails like a drive without a disk.
    if (it == usage.end()) return Result<DiskUsage>::failure("No medium found");
    return it->second;
  }
  NetworkTotals network() override {
    std::lock_guard lock(mutex);
    return network_totals;
  }
  std::vector<ProcessRow> processes() override {
    std::lock_guard lock(mutex);
    // With 2, two calls throw and the third returns the rows. process_names neither throws nor
    // counts down.
    if (fail_processes > 0) {
      --fail_processes;
      throw std::runtime_error("/proc: Permission denied");
    }
    return process_rows;
  }
  std::vector<std::optional<std::string>> process_names() override {
    std::lock_guard lock(mutex);
    std::vector<std::optional<std::string>> names;
    for (const ProcessRow& row : process_rows) names.push_back(row.name);
    return names;
  }
  HostInfo host() override { return host_info; }
  CpuInfo cpu_info() override { return cpu; }
};

}  // namespace quillo::testing
