/*
 * Gathers system figures on Linux. CPU, memory and process readings go through libproc2 handles
 * that are opened at first use, kept for later calls and released by the destructor, and each of
 * those calls holds the object's mutex throughout. The other readings use system calls, /proc and
 * sysfs directly and share no changing state. A process listing also leaves its tick counts and
 * time behind as the baseline for the next one's CPU shares. Failed libproc2 calls throw a
 * runtime_error, while a failed disk query is returned as a Result.
 */
#include "platform/linux_metrics.h"

#include <libproc2/meminfo.h>
#include <libproc2/pids.h>
#include <libproc2/stat.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/fs_ops.h"
#include "platform/known_folders.h"
#include "platform/mount_table.h"

namespace quillo {
namespace {

// Takes the error number with either sign, because the libproc2 calls that open a handle return a
// negative errno while the others leave a positive one in errno: -2 and 2 give the same text.
[[noreturn]] void fail(const std::string& what, int error_number) {
  throw std::runtime_error(what + ": " +
                           errno_text(error_number < 0 ? -error_number : error_number));
}

// The value of the first "key : value" line of /proc/cpuinfo with this key.
std::string cpuinfo_value(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Keys in /proc/cpuinfo are padded with tabs before the colon, so the padding is cut off and
    // the whole key compared. A key that merely begins alike does not match. An absent key gives
    // an empty text, which the callers take as the sign to fall back.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    std::size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  return {};
}

// The position of an item in these arrays is the index the STAT_VAL, MEMINFO_VAL and PIDS_VAL
// calls below read it by, and the array lengths are passed as literal numbers. Reordering or
// adding an item means changing those calls too.
enum stat_item CPU_ITEMS[] = {STAT_TIC_SUM_BUSY, STAT_TIC_SUM_TOTAL};
enum meminfo_item MEMORY_ITEMS[] = {MEMINFO_MEM_TOTAL, MEMINFO_MEM_AVAILABLE};
enum pids_item PROCESS_ITEMS[] = {PIDS_ID_PID, PIDS_CMD, PIDS_TICS_ALL, PIDS_MEM_RES};
enum pids_item NAME_ITEMS[] = {PIDS_CMD};

}  // namespace

std::shared_ptr<Metrics> make_system_metrics(const KnownFolders& folders) {
  return std::make_shared<LinuxMetrics>(folders.mount_table);
}

LinuxMetrics::LinuxMetrics(std::filesystem::path mount_table)
    : mount_table_(std::move(mount_table)) {}

LinuxMetrics::~LinuxMetrics() {
  if (stat_) procps_stat_unref(&stat_);
  if (meminfo_) procps_meminfo_unref(&meminfo_);
  if (pids_) procps_pids_unref(&pids_);
  if (names_) procps_pids_unref(&names_);
}

CpuTimes LinuxMetrics::cpu_times() {
  std::lock_guard lock(mutex_);
  if (!stat_) {
    if (const int rc = procps_stat_new(&stat_); rc < 0) {
      // Back to null after a failed opening, so that the next call tries again and the destructor
      // has nothing to release. The other handles are treated alike.
      stat_ = nullptr;
      fail("/proc/stat", rc);
    }
  }
  // select reads /proc/stat afresh; get would reuse a reading up to a second old.
  stat_stack* read = procps_stat_select(stat_, CPU_ITEMS, 2);
  if (!read) fail("/proc/stat", errno);
  return {STAT_VAL(0, ull_int, read, stat_), STAT_VAL(1, ull_int, read, stat_)};
}

std::pair<std::uint64_t, std::uint64_t> LinuxMetrics::read_memory_kib() {
  if (!meminfo_) {
    if (const int rc = procps_meminfo_new(&meminfo_); rc < 0) {
      meminfo_ = nullptr;
      fail("/proc/meminfo", rc);
    }
  }
  meminfo_stack* read = procps_meminfo_select(meminfo_, MEMORY_ITEMS, 2);
  if (!read) fail("/proc/meminfo", errno);
  return {MEMINFO_VAL(0, ul_int, read, meminfo_), MEMINFO_VAL(1, ul_int, read, meminfo_)};
}

MemoryTotals LinuxMetrics::memory() {
  std::lock_guard lock(mutex_);
  const auto [total_kib, available_kib] = read_memory_kib();
  MemoryTotals m;
  m.total = total_kib * 1024;
  // Capped at the total because the subtraction below is unsigned and would wrap round to a huge
  // figure. With 8000 KiB in total and 6000 available, 2000 are used, which is 25.0 percent.
  m.available = std::min<std::uint64_t>(available_kib * 1024, m.total);
  m.used = m.total - m.available;
  m.percent = m.total ? round_to_tenth(static_cast<double>(m.used) * 100.0 / m.total) : 0.0;
  return m;
}

// The stat call follows links, so a source that is a symbolic link to a block device counts.
// Mounts whose source cannot be looked up are passed over silently.
std::vector<Partition> LinuxMetrics::partitions() {
  std::vector<Partition> found;
  for (const MountEntry& mount : read_mount_table(mount_table_)) {
    struct stat st;
    // Partitions are the mounts of block devices, as disk tools list them.
    if (::stat(mount.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    found.push_back({mount.source, mount.mount_point, mount.fs_type});
  }
  return found;
}

Result<DiskUsage> LinuxMetrics::disk_usage(const std::filesystem::path& path) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return Result<DiskUsage>::from_errno(errno);
  DiskUsage usage;
  // The block counts of statvfs are in units of f_frsize, not of f_bsize.
  const std::uint64_t unit = vfs.f_frsize;
  usage.total = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
  usage.used = static_cast<std::uint64_t>(vfs.f_blocks - vfs.f_bfree) * unit;
  usage.free = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
  // As df counts it: the share of the space a user can have that is in use.
  const std::uint64_t usable = usage.used + usage.free;
  // With 100 blocks, 20 free and 15 of them open to ordinary users, 80 are used and the share is
  // 80 / 95, or 84.2 percent. The reserved blocks are why used and free need not add up to the
  // total.
  usage.percent = usable ? round_to_tenth(static_cast<double>(usage.used) * 100.0 / usable) : 0.0;
  return usage;
}

NetworkTotals LinuxMetrics::network() {
  std::ifstream in("/proc/net/dev");
  if (!in) fail("/proc/net/dev", errno);
  NetworkTotals totals;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;  // the two heading lines
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t v[16] = {};
    // The first eight columns are for receiving and the next eight for sending, so bytes and
    // packets sent are at 8 and 9. The totals add up every interface listed, loopback included.
    for (std::uint64_t& x : v) fields >> x;
    totals.bytes_recv += v[0];
    totals.packets_recv += v[1];
    totals.bytes_sent += v[8];
    totals.packets_sent += v[9];
  }
  return totals;
}

std::vector<ProcessRow> LinuxMetrics::processes() {
  std::lock_guard lock(mutex_);
  if (!pids_) {
    if (const int rc = procps_pids_new(&pids_, PROCESS_ITEMS, 4); rc < 0) {
      pids_ = nullptr;
      fail("/proc", rc);
    }
  }
  // Calls the helper that expects the mutex to be held already. Going through memory() would lock
  // the same non-recursive mutex twice.
  const double memory_total_kib = static_cast<double>(read_memory_kib().first);
  pids_fetch* fetched = procps_pids_reap(pids_, PIDS_FETCH_TASKS_ONLY);
  if (!fetched) fail("/proc", errno);
  const auto now = std::chrono::steady_clock::now();
  // A zero time point means that no listing has been made yet. Elapsed then stays 0, and every
  // process starts at 0 percent.
  const double elapsed = previous_listing_ == std::chrono::steady_clock::time_point{}
                             ? 0.0
                             : std::chrono::duration<double>(now - previous_listing_).count();
  const double hertz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::map<int, unsigned long long> ticks;
  std::vector<ProcessRow> rows;
  rows.reserve(static_cast<std::size_t>(fetched->counts->total));
  for (int i = 0; i < fetched->counts->total; ++i) {
    pids_stack* stack = fetched->stacks[i];
    ProcessRow row;
    row.pid = PIDS_VAL(0, s_int, stack, pids_);
    if (const char* name = PIDS_VAL(1, str, stack, pids_); name && *name) row.name = name;
    const unsigned long long tick_count = PIDS_VAL(2, ull_int, stack, pids_);
    ticks[row.pid] = tick_count;
    // A process met for the first time has no earlier count to compare with: 0 as a start.
    const auto before = previous_ticks_.find(row.pid);
    if (before == previous_ticks_.end() || elapsed <= 0 || hertz <= 0) {
      row.cpu = 0.0;
    } else if (tick_count >= before->second) {
      // Ticks become seconds of CPU time, then a share of the elapsed time: from 200 to 250 ticks
      // at 100 a second, over 2 seconds, is 25.0. A process busy on several cores can pass 100.
      // The check above keeps the unsigned difference from wrapping when a reused pid has a lower
      // count.
      row.cpu = round_to_tenth(static_cast<double>(tick_count - before->second) / hertz / elapsed *
                               100.0);
    }
    if (memory_total_kib > 0) {
      row.memory = round_to_tenth(static_cast<double>(PIDS_VAL(3, ul_int, stack, pids_)) * 100.0 /
                                  memory_total_kib);
    }
    rows.push_back(std::move(row));
  }
  // Counts and time are replaced together, as the next shares need both from the same listing.
  // Replacing the whole map also drops processes that have ended.
  previous_ticks_ = std::move(ticks);
  previous_listing_ = now;
  return rows;
}

std::vector<std::optional<std::string>> LinuxMetrics::process_names() {
  std::lock_guard lock(mutex_);
  // Has its own handle, which asks for names only, and leaves the tick baseline of processes()
  // untouched.
  if (!names_) {
    if (const int rc = procps_pids_new(&names_, NAME_ITEMS, 1); rc < 0) {
      names_ = nullptr;
      fail("/proc", rc);
    }
  }
  pids_fetch* fetched = procps_pids_reap(names_, PIDS_FETCH_TASKS_ONLY);
  if (!fetched) fail("/proc", errno);
  std::vector<std::optional<std::string>> names;
  for (int i = 0; i < fetched->counts->total; ++i) {
    const char* name = PIDS_VAL(0, str, fetched->stacks[i], names_);
    names.push_back(name && *name ? std::optional<std::string>(name) : std::nullopt);
  }
  return names;
}

HostInfo LinuxMetrics::host() {
  struct utsname names;
  if (::uname(&names) != 0) fail("uname", errno);
  HostInfo info;
  info.platform = names.sysname;
  info.version = names.release;
  info.architecture = std::to_string(sizeof(void*) * 8) + "bit";
  info.processor = cpuinfo_value("model name");
  if (info.processor.empty()) info.processor = names.machine;
  // A cut-off host name may come without a terminator, so the last byte of the zeroed buffer is
  // held back from the call.
  char hostname[256] = {};
  if (::gethostname(hostname, sizeof hostname - 1) != 0) fail("gethostname", errno);
  info.hostname = hostname;
  return info;
}

CpuInfo LinuxMetrics::cpu_info() {
  CpuInfo info;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  info.logical_cores = online > 0 ? static_cast<int>(online) : 1;
  // Physical cores: the distinct (package, core) pairs of /proc/cpuinfo.
  std::ifstream in("/proc/cpuinfo");
  std::string line, package;
  std::set<std::pair<std::string, std::string>> cores;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    // The package line comes before the core line in each processor's block, so it is remembered
    // until then. Two hardware threads of one core give the same pair and count once.
    if (line.rfind("physical id", 0) == 0) package = value;
    if (line.rfind("core id", 0) == 0) cores.insert({package, value});
  }
  if (!cores.empty()) info.physical_cores = static_cast<int>(cores.size());
  // The current frequency: sysfs where the kernel gives it, else the figure of cpuinfo.
  std::ifstream sysfs("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
  double khz = 0;
  // The sysfs figure is in kHz, so 2400000 becomes 2400 MHz.
  if (sysfs >> khz && khz > 0) {
    info.frequency_mhz = khz / 1000.0;
  } else if (const std::string mhz = cpuinfo_value("cpu MHz"); !mhz.empty()) {
    try {
      info.frequency_mhz = std::stod(mhz);
    } catch (const std::exception&) {
    }
  }
  return info;
}

}  // namespace quillo
