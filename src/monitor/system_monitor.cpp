/*
 * Samples CPU, memory, disk, network and process load in a loop on a worker thread, and takes
 * one-off snapshots on the caller's thread. Each cycle collects its readings first and then stores
 * them under the mutex, from which readers take a copy. Starting, stopping and shutting down steer
 * the worker through a flag and its stop request. The snapshot keeps its own CPU baseline, apart
 * from the one the sampling loop measures with.
 */
#include "monitor/system_monitor.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include "platform/console.h"
#include "platform/fs_ops.h"

namespace quillo {
namespace {

// The interval as it was passed: 2 as "2", 0.5 as "0.5".
std::string interval_text(double interval) {
  std::ostringstream out;
  // The stream's default format drops trailing zeros, where std::to_string would give "2.000000".
  out << interval;
  return out.str();
}

template <class T>
void keep_latest(std::vector<T>& series) {
  // Drops the oldest samples from the front: at 101 entries one goes and 100 stay.
  if (series.size() > MONITOR_SERIES_LIMIT) {
    series.erase(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(
                                                      series.size() - MONITOR_SERIES_LIMIT));
  }
}

}  // namespace

// 1073741823 bytes, one short of a GB, give 0.
std::uint64_t whole_gb(std::uint64_t bytes) { return bytes / 1073741824ULL; }

// The metrics pointer must be set, since both sampling and snapshots dereference it without a
// check.
SystemMonitor::SystemMonitor(SystemMonitorOptions options) : options_(std::move(options)) {}

SystemMonitor::~SystemMonitor() { shutdown(); }

OpResult SystemMonitor::start_monitoring(double interval) {
  if (monitoring_) return {false, "监控已在运行"};
  if (worker_.is_shut_down()) return {false, "启动系统监控失败: 程序正在退出"};
  // A stop returns before the old thread has ended, so a start soon after it may find that thread
  // still finishing; it is joined before the new one begins.
  worker_.join();  // woken by its stop
  monitoring_ = true;
  try {
    (void)worker_.start([this, length = std::chrono::duration<double>(interval)](Worker::Run& run) {
      monitor_worker(run, length);
    });
  } catch (const std::exception& e) {
    // Takes the flag back, or each later start would be refused as already running.
    monitoring_ = false;
    return {false, std::string("启动系统监控失败: ") + e.what()};
  }
  return {true, "系统监控已启动，间隔" + interval_text(interval) + "秒"};
}

OpResult SystemMonitor::stop_monitoring() {
  // Lowers the flag and asks the worker to end, without waiting for it. The answer is the same
  // when nothing was running.
  monitoring_ = false;
  worker_.request_stop();
  return {true, "系统监控已停止"};
}

void SystemMonitor::shutdown() {
  (void)stop_monitoring();
  worker_.shutdown();
}

void SystemMonitor::monitor_worker(Worker::Run& run, std::chrono::duration<double> interval) {
  // Both kinds of failure, an error status and an exception, are logged and followed by the longer
  // error pause, so one bad reading does not end the monitoring. The interval is a pause after the
  // work: with 2 seconds and the default 500 ms of CPU measurement, samples lie at least 2.5
  // seconds apart.
  while (!run.stop_requested()) {
    try {
      if (const Status sampled = sample_once(run); !sampled) {
        console_line("❌ 监控出错: " + sampled.error());
        (void)run.pause_for(options_.error_pause);
        continue;
      }
      ++cycles_completed_;
      (void)run.pause_for(interval);
    } catch (const std::exception& e) {
      console_line(std::string("❌ 监控出错: ") + e.what());
      (void)run.pause_for(options_.error_pause);
    }
  }
}

Status SystemMonitor::sample_once(Worker::Run& run) {
  Metrics& m = *options_.metrics;
  // CPU load is the difference between two readings of the counters, with the pause between them
  // as the measured span.
  const CpuTimes before = m.cpu_times();
  if (!run.pause_for(options_.cpu_interval)) return {};  // stopped during the measurement
  const double cpu = cpu_percent_between(before, m.cpu_times());
  const double memory = m.memory().percent;
  std::optional<double> disk;
  // Without the system drive the cycle goes on but adds no disk sample, so the disk series can be
  // shorter than the others; match samples by time, not by index.
  if (path_exists(options_.system_drive)) {
    Result<DiskUsage> usage = m.disk_usage(options_.system_drive);
    // Returns before anything has been stored, so a failed cycle leaves no series half updated.
    if (!usage) return usage.status();
    disk = usage.value().percent;
  }
  const NetworkTotals network = m.network();
  std::vector<ProcessRow> processes = m.processes();
  const std::string time = format_local_time(options_.now(), SAMPLE_TIME_FORMAT);

  // Taken only after the slow readings, so readers do not wait through the CPU measurement.
  std::lock_guard lock(mutex_);
  monitor_data_.cpu.push_back({time, cpu});
  monitor_data_.memory.push_back({time, memory});
  if (disk) monitor_data_.disk.push_back({time, *disk});
  monitor_data_.network.push_back({time, network.bytes_sent, network.bytes_recv});
  // A row whose share could not be read takes part as 0.
  std::stable_sort(processes.begin(), processes.end(),
                   [](const ProcessRow& a, const ProcessRow& b) {
                     return a.cpu.value_or(0.0) > b.cpu.value_or(0.0);
                   });
  if (processes.size() > MONITOR_TOP_PROCESSES) processes.resize(MONITOR_TOP_PROCESSES);
  monitor_data_.processes = std::move(processes);
  keep_latest(monitor_data_.cpu);
  keep_latest(monitor_data_.memory);
  keep_latest(monitor_data_.disk);
  keep_latest(monitor_data_.network);
  return {};
}

MonitorData SystemMonitor::get_monitor_data() const {
  // The copy is made under the lock, so the caller gets a consistent state and may keep it while
  // sampling goes on.
  std::lock_guard lock(mutex_);
  return monitor_data_;
}

std::optional<SystemInfo> SystemMonitor::get_system_info() {
  try {
    Metrics& m = *options_.metrics;
    SystemInfo info;
    info.system = m.host();
    const CpuInfo cpu = m.cpu_info();
    info.cpu.cores = cpu.physical_cores;
    info.cpu.logical_cores = cpu.logical_cores;
    info.cpu.freq = cpu.frequency_mhz;
    // Without an interval: the use since the previous snapshot, 0.0 at the first.
    const CpuTimes now = m.cpu_times();
    // The baseline moves with each call and is not guarded by the mutex, so snapshots must not be
    // taken from several threads at once.
    info.cpu.usage = snapshot_cpu_ ? cpu_percent_between(*snapshot_cpu_, now) : 0.0;
    snapshot_cpu_ = now;
    const MemoryTotals memory = m.memory();
    info.memory = {whole_gb(memory.total), whole_gb(memory.available), whole_gb(memory.used),
                   memory.percent};
    for (const Partition& partition : m.partitions()) {
      Result<DiskUsage> usage = m.disk_usage(partition.mountpoint);
      if (!usage) continue;  // a drive without a medium, for example
      const DiskUsage& u = usage.value();
      info.disks.push_back({partition.device, partition.mountpoint, partition.fstype,
                            whole_gb(u.total), whole_gb(u.used), whole_gb(u.free), u.percent});
    }
    info.network = m.network();
    return info;
  } catch (const std::exception& e) {
    console_line(std::string("❌ 获取系统信息失败: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace quillo
