#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quillo {

struct KnownFolders;

// Cumulative CPU time of the whole machine, in the platform's units (clock ticks on Linux,
// 100 ns on Windows): only the share between two readings means anything.
struct CpuTimes {
  unsigned long long busy = 0;
  unsigned long long total = 0;
};

struct MemoryTotals {
  std::uint64_t total = 0;  // bytes
  std::uint64_t available = 0;
  std::uint64_t used = 0;
  double percent = 0;  // share in use
};

struct Partition {
  std::string device;
  std::filesystem::path mountpoint;
  std::string fstype;
};

struct DiskUsage {
  std::uint64_t total = 0;  // bytes
  std::uint64_t used = 0;
  std::uint64_t free = 0;
  double percent = 0;
};

struct NetworkTotals {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_recv = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_recv = 0;
};

// One process; a value the platform could not read is absent.
struct ProcessRow {
  int pid = 0;
  std::optional<std::string> name;
  std::optional<double> cpu;     // percent of one processor since the previous listing
  std::optional<double> memory;  // percent of physical memory
};

struct HostInfo {
  std::string platform;
  std::string version;
  std::string architecture;
  std::string processor;
  std::string hostname;
};

struct CpuInfo {
  std::optional<int> physical_cores;
  int logical_cores = 0;
  std::optional<double> frequency_mhz;
};

// The machine's load and make-up. Operations throw std::runtime_error with the platform's
// text when a reading fails, except disk_usage, which returns its failure.
class Metrics {
 public:
  virtual ~Metrics() = default;
  virtual CpuTimes cpu_times() = 0;
  virtual MemoryTotals memory() = 0;
  virtual std::vector<Partition> partitions() = 0;
  virtual Result<DiskUsage> disk_usage(const std::filesystem::path& path) = 0;
  virtual NetworkTotals network() = 0;
  // Every process; CPU shares are measured since the previous call.
  virtual std::vector<ProcessRow> processes() = 0;
  // Every process's name, without touching the CPU measurement of processes().
  virtual std::vector<std::optional<std::string>> process_names() = 0;
  virtual HostInfo host() = 0;
  virtual CpuInfo cpu_info() = 0;
};

// The metrics of the machine the program runs on: LinuxMetrics with the folders' mount
// table, or WindowsMetrics.
std::shared_ptr<Metrics> make_system_metrics(const KnownFolders& folders);

// Share of busy time between two readings, in percent; 0 when no time passed.
double cpu_percent_between(const CpuTimes& before, const CpuTimes& after);

// A value rounded to one decimal, as percentages are kept.
double round_to_tenth(double value);

}  // namespace quillo
