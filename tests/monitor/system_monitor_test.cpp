/*
 * Tests the background monitor on fake metrics, then the real Linux metrics against the machine
 * they run on. The monitor tests start a worker without pauses, wait until enough cycles are
 * counted, shut it down and then inspect a copy of the collected data. The snapshot test needs no
 * worker, since it asks for the system information directly. The Linux test compares with sysconf,
 * /proc, the mount table and a child process of its own, so its expected values vary with the
 * machine.
 */
#include "monitor/system_monitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "platform/linux_metrics.h"
#include "platform/mount_table.h"
#include "support/fake_metrics.h"
#include "support/sandbox.h"
#include "support/waiting.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::eventually;
using testing::FakeMetrics;
using namespace std::chrono_literals;

// Holds what a monitor works on; declared before the monitor in each test, it is destroyed after
// it. The metrics are shared, so a test can set them up through the fixture while the monitor uses
// the same object.
struct Fixture {
  std::shared_ptr<FakeMetrics> metrics = std::make_shared<FakeMetrics>();
  testing::Sandbox box;
  SystemMonitorOptions options(bool with_drive = true) {
    SystemMonitorOptions o;
    o.metrics = metrics;
    // Without a drive the path names an entry that nothing creates in the sandbox.
    o.system_drive = with_drive ? box.path() : box.path() / "no_drive";
    // Zero for both waits lets a test run through many cycles quickly.
    o.cpu_interval = 0ms;
    o.error_pause = 0ms;
    return o;
  }
};

TEST(SystemMonitor, SeriesStayBoundedAndProcessesAreTheTopTenInStableOrder) {
  Fixture f;
  // The key must equal the system_drive of the options, or the disk series would find no usage.
  f.metrics->usage.emplace(f.box.path(), DiskUsage{100, 40, 60, 40.0});
  f.metrics->network_totals = {1048576, 2097152, 3, 4};
  // Twelve processes: CPU ties keep the listing order; an unreadable share counts as 0.
  const double shares[] = {5, 50, 5, 70, 5, 0, 5, 50, 1, 2, 3, 4};
  for (int i = 0; i < 12; ++i) {
    ProcessRow row{100 + i, "p" + std::to_string(i), shares[i], 1.0};
    if (i == 5) row.cpu.reset();
    f.metrics->process_rows.push_back(row);
  }
  SystemMonitor monitor(f.options());
  EXPECT_TRUE(monitor.get_monitor_data().cpu.empty());
  EXPECT_EQ(monitor.start_monitoring(0.0), (OpResult{true, "系统监控已启动，间隔0秒"}));
  // A second start is refused while the first run goes on, even though it asks for another
  // interval.
  EXPECT_EQ(monitor.start_monitoring(), (OpResult{false, "监控已在运行"}));
  // More than 130 cycles make sure that each series has passed its limit of 100 and had to drop
  // samples.
  ASSERT_TRUE(eventually([&] { return monitor.cycles_completed() > 130; }));
  EXPECT_EQ(monitor.stop_monitoring(), (OpResult{true, "系统监控已停止"}));
  monitor.shutdown();

  const MonitorData data = monitor.get_monitor_data();
  EXPECT_EQ(data.cpu.size(), 100u);
  EXPECT_EQ(data.memory.size(), 100u);
  EXPECT_EQ(data.disk.size(), 100u);
  EXPECT_EQ(data.network.size(), 100u);
  EXPECT_EQ(data.cpu.back().percent, 25.0);
  EXPECT_EQ(data.memory.back().percent, 50.0);
  EXPECT_EQ(data.disk.back().percent, 40.0);
  EXPECT_EQ(data.network.back().bytes_sent, 1048576u);
  EXPECT_EQ(data.cpu.back().time.size(), 8u);  // HH:MM:SS
  std::vector<int> order;
  for (const ProcessRow& row : data.processes) order.push_back(row.pid);
  // Sorted by share: 103 has 70, then 101 and 107 with 50, then 100, 102, 104 and 106 with 5, then
  // 111, 110 and 109 with 4, 3 and 2. Left out are 108 with 1 and 105, whose share is missing.
  EXPECT_EQ(order, (std::vector<int>{103, 101, 107, 100, 102, 104, 106, 111, 110, 109}));
}

TEST(SystemMonitor, WithoutTheSystemDriveOnlyTheDiskSeriesStaysEmpty) {
  Fixture f;
  SystemMonitor monitor(f.options(false));
  ASSERT_TRUE(monitor.start_monitoring(0.0).success);
  // Three completed cycles show that a missing drive does not abort a cycle, and they give the
  // lower bound for the other series below.
  ASSERT_TRUE(eventually([&] { return monitor.cycles_completed() >= 3; }));
  monitor.shutdown();
  const MonitorData data = monitor.get_monitor_data();
  EXPECT_TRUE(data.disk.empty());
  EXPECT_GE(data.cpu.size(), 3u);
  EXPECT_GE(data.network.size(), 3u);
}

TEST(SystemMonitor, FailingCycleKeepsItsEarlierSamplesAndTheWorkerGoesOn) {
  Fixture f;
  f.metrics->fail_processes = 2;
  f.metrics->process_rows = {{7, "seven", 1.0, 1.0}};
  // Capturing starts before the worker can print and is finished only after shutdown, so the error
  // line cannot be missed.
  CaptureFd out;
  SystemMonitor monitor(f.options(false));
  ASSERT_TRUE(monitor.start_monitoring(0.0).success);
  // The process list checked below needs a cycle that got through, so failed cycles must not count
  // here.
  ASSERT_TRUE(eventually([&] { return monitor.cycles_completed() >= 1; }));
  monitor.shutdown();
  const std::string printed = out.finish();
  EXPECT_NE(printed.find("❌ 监控出错: /proc: Permission denied\n"), std::string::npos) << printed;
  const MonitorData data = monitor.get_monitor_data();
  // Two failed cycles appended nothing: the list comes only from the cycle that worked.
  ASSERT_EQ(data.processes.size(), 1u);
  EXPECT_EQ(data.processes[0].pid, 7);
}

TEST(SystemMonitor, SnapshotInWholeGbWithUnreadablePartitionsLeftOut) {
  Fixture f;
  // Sizes are cut to whole GB, never rounded up: one byte less than 16 GB gives 15, and 3 GB plus
  // 5 bytes gives 3.
  f.metrics->memory_totals = {16ULL * 1073741824 - 1, 3ULL * 1073741824 + 5, 12ULL * 1073741824,
                              75.0};
  f.metrics->partition_list = {{"/dev/sda1", "/", "ext4"},
                               {"/dev/sr0", "/media/cdrom", "iso9660"},
                               {"/dev/sdb1", "/data", "xfs"}};
  // There is no usage entry for /media/cdrom, so reading it fails and the snapshot lists two disks
  // instead of three. For /data, one byte less than 2 GB gives a total of 1.
  f.metrics->usage.emplace("/", DiskUsage{100ULL << 30, 79ULL << 30, 21ULL << 30, 79.0});
  f.metrics->usage.emplace("/data", DiskUsage{(2ULL << 30) - 1, 1ULL << 30, 0, 50.0});
  f.metrics->cpu = {std::nullopt, 2, std::nullopt};
  SystemMonitor monitor(f.options());
  const std::optional<SystemInfo> info = monitor.get_system_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->memory.total, 15u);
  EXPECT_EQ(info->memory.available, 3u);
  EXPECT_EQ(info->memory.used, 12u);
  EXPECT_FALSE(info->cpu.cores);
  EXPECT_FALSE(info->cpu.freq);
  EXPECT_EQ(info->cpu.usage, 0.0);  // the first reading without an interval
  ASSERT_EQ(info->disks.size(), 2u);
  EXPECT_EQ(info->disks[0].mountpoint, "/");
  EXPECT_EQ(info->disks[1].device, "/dev/sdb1");
  EXPECT_EQ(info->disks[1].total, 1u);
  EXPECT_EQ(monitor.get_system_info()->cpu.usage, 25.0);  // since the previous snapshot
}

// The Linux metrics against what the machine says itself.
TEST(LinuxMetrics, AgreeWithTheMachine) {
  LinuxMetrics metrics;
  EXPECT_EQ(metrics.cpu_info().logical_cores, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t total_kib = 0;
  // The first line of /proc/meminfo is MemTotal in KiB, so two reads get the label and the number.
  meminfo >> key >> total_kib;
  EXPECT_EQ(metrics.memory().total, total_kib * 1024);

  std::vector<std::filesystem::path> block_mounts;
  for (const MountEntry& m : read_mount_table("/proc/self/mounts")) {
    struct stat st;
    // Only sources that are block devices count, which leaves out such mounts as proc or tmpfs.
    // The comparison below also covers order and repeated mounts.
    if (stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
      block_mounts.push_back(m.mount_point);
  }
  std::vector<std::filesystem::path> listed;
  for (const Partition& p : metrics.partitions()) listed.push_back(p.mountpoint);
  EXPECT_EQ(listed, block_mounts);
  Result<DiskUsage> root = metrics.disk_usage("/");
  ASSERT_TRUE(root);
  EXPECT_GT(root.value().total, 0u);
  EXPECT_FALSE(metrics.disk_usage("/no/such/place"));

  // A child of known pid and name gives the process list something certain to contain.
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "30", nullptr);
    // Reached only if execl fails; _exit keeps the child from running on into the parent's tests.
    _exit(127);
  }
  bool seen = false;
  // Until execl is done the child still bears the test program's name, so the listing is retried
  // up to 50 times, 20 ms apart, about a second in all.
  for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
    for (const ProcessRow& row : metrics.processes()) {
      if (row.pid == child && row.name == "sleep") seen = true;
    }
    if (!seen) usleep(20000);
  }
  // Ending and reaping the child comes before the check, so that a failure leaves no process
  // behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(seen);

  const HostInfo host = metrics.host();
  EXPECT_EQ(host.platform, "Linux");
  EXPECT_EQ(host.architecture, "64bit");
  EXPECT_FALSE(host.hostname.empty());
  // Readings a fraction of a second apart differ (no cached reading is handed out again).
  const CpuTimes a = metrics.cpu_times();
  // Spins instead of sleeping, because the busy time must grow too, and on an idle machine a sleep
  // might add none.
  for (const auto end = std::chrono::steady_clock::now() + 300ms;
       std::chrono::steady_clock::now() < end;) {
  }
  const CpuTimes b = metrics.cpu_times();
  EXPECT_GT(b.total, a.total);
  EXPECT_GT(b.busy, a.busy);
  const double share = cpu_percent_between(a, b);
  EXPECT_GE(share, 0.0);
  EXPECT_LE(share, 100.0);
}

}  // namespace
}  // namespace quillo
