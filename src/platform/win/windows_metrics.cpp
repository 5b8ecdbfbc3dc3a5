/*
 * Measures the machine through Win32: processor time, memory, drives, network traffic, processes
 * and the description of the host. Most figures are read afresh at each call, but the processor
 * share in processes() is a difference from the listing before, kept in the object under a mutex.
 * Calls that cannot give their figure mostly throw through fail, disk_usage returns a failed
 * Result, and details such as a file system's name are left empty. Process listings go through
 * each_process, which hands entries of one snapshot to a visitor.
 */
#include "platform/win/windows_metrics.h"

// win_util.h first: it brings windows.h in the shape the other system headers expect.
#include "platform/win/win_util.h"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <winternl.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on

#include <stdexcept>

#include "platform/known_folders.h"
#include "platform/native.h"

// C linkage keeps the plain name under which ntdll exports the function.
extern "C" NTSYSAPI NTSTATUS NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW version);

namespace quillo {
namespace {

[[noreturn]] void fail(const std::string& what, DWORD error) {
  throw std::runtime_error(what + ": " + win_failure(error).error());
}

std::uint64_t to_u64(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Treats both null and INVALID_HANDLE_VALUE as nothing to close, since OpenProcess fails with the
// first and the snapshot call with the second. It must not be copied: both copies would close the
// same handle.
struct Handle {
  HANDLE handle = nullptr;
  ~Handle() {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

const wchar_t* const PROCESSOR_KEY = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

std::string processor_name() {
  wchar_t name[256] = {};
  // The size is in bytes, not characters. RegGetValueW makes sure that the text ends in a null, so
  // it can be taken as a plain string below.
  DWORD size = sizeof name;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, PROCESSOR_KEY, L"ProcessorNameString", RRF_RT_REG_SZ,
                     nullptr, name, &size) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring text(name);
  // The registry pads the name with spaces on some machines.
  while (!text.empty() && text.back() == L' ') text.pop_back();
  while (!text.empty() && text.front() == L' ') text.erase(text.begin());
  return narrow(text);
}

std::string architecture_name(WORD architecture) {
  switch (architecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "AMD64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    case PROCESSOR_ARCHITECTURE_ARM:
      return "ARM";
    default:
      return "unknown";
  }
}

// The processes of a Toolhelp snapshot: pid and executable name.
template <class Visit>
void each_process(Visit visit) {
  Handle snapshot{::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snapshot.handle == INVALID_HANDLE_VALUE) fail("CreateToolhelp32Snapshot", ::GetLastError());
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!::Process32FirstW(snapshot.handle, &entry)) {
    // A snapshot without entries is an empty listing, not a failure.
    if (::GetLastError() == ERROR_NO_MORE_FILES) return;
    fail("Process32First", ::GetLastError());
  }
  do {
    // The same entry is overwritten for the next process, so a visitor must copy what it wants to
    // keep.
    visit(entry);
  } while (::Process32NextW(snapshot.handle, &entry));
}

std::optional<std::string> name_of(const PROCESSENTRY32W& entry) {
  if (entry.szExeFile[0] == L'\0') return std::nullopt;
  return narrow(entry.szExeFile);
}

// The fixed drives, as the system lists them now.
std::vector<std::filesystem::path> fixed_drives() {
  std::vector<std::filesystem::path> roots;
  wchar_t buffer[512] = {};
  const DWORD length = ::GetLogicalDriveStringsW(511, buffer);
  // A result above 511 would be the size needed, with no list written. At four characters a drive,
  // 26 letters take 104.
  if (length == 0 || length > 511) fail("GetLogicalDriveStrings", ::GetLastError());
  // The buffer holds strings one after another, ended by an empty one. "C:\" has 3 characters, so
  // the next root starts 4 further on.
  for (const wchar_t* root = buffer; *root != L'\0'; root += wcslen(root) + 1) {
    if (::GetDriveTypeW(root) == DRIVE_FIXED) roots.emplace_back(root);
  }
  return roots;
}

}  // namespace

std::shared_ptr<Metrics> make_system_metrics(const KnownFolders&) {
  // The object remembers the last process listing, so callers should keep it: a new one starts
  // again with 0 for processor shares.
  return std::make_shared<WindowsMetrics>();
}

CpuTimes WindowsMetrics::cpu_times() {
  FILETIME idle, kernel, user;
  if (!::GetSystemTimes(&idle, &kernel, &user)) fail("GetSystemTimes", ::GetLastError());
  // The kernel time includes the idle time.
  const std::uint64_t total = to_u64(kernel) + to_u64(user);
  // The cap keeps the unsigned subtraction from wrapping. With idle 60, kernel 80 and user 20 the
  // total is 100 and the busy time 40.
  const std::uint64_t idle_time = std::min(to_u64(idle), total);
  return {total - idle_time, total};
}

MemoryTotals WindowsMetrics::memory() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is filled in first.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) fail("GlobalMemoryStatusEx", ::GetLastError());
  MemoryTotals m;
  m.total = status.ullTotalPhys;
  m.available = std::min<std::uint64_t>(status.ullAvailPhys, m.total);
  m.used = m.total - m.available;
  // With 16 GB in total and 4 GB available, 12 GB are used and the share is 75.0. A total of zero
  // gives 0.0 instead of a division by zero.
  m.percent = m.total ? round_to_tenth(static_cast<double>(m.used) * 100.0 / m.total) : 0.0;
  return m;
}

std::vector<Partition> WindowsMetrics::partitions() {
  std::vector<Partition> found;
  for (const std::filesystem::path& root : fixed_drives()) {
    wchar_t fs_name[MAX_PATH + 1] = {};
    std::string fstype;
    // A volume that does not answer is still listed, with an empty file system name.
    if (::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs_name,
                                MAX_PATH + 1)) {
      fstype = narrow(fs_name);
    }
    found.push_back({utf8_text(root), root, fstype});
  }
  return found;
}

Result<DiskUsage> WindowsMetrics::disk_usage(const std::filesystem::path& path) {
  ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
  if (!::GetDiskFreeSpaceExW(long_path(path).c_str(), &free_to_caller, &total, &total_free)) {
    return Result<DiskUsage>::failure(win_failure(::GetLastError()));
  }
  DiskUsage usage;
  usage.total = total.QuadPart;
  // Used space is counted from the free space of the whole volume, while free is what this user's
  // quota allows, so the two need not add up to the total.
  usage.used = total.QuadPart - std::min(total_free.QuadPart, total.QuadPart);
  usage.free = free_to_caller.QuadPart;
  // As on Linux: the share of the space this user can have that is in use.
  const std::uint64_t usable = usage.used + usage.free;
  // With a total of 100, 40 free on the volume and 20 free to the caller, 60 are used of 80
  // usable: 75.0.
  usage.percent = usable ? round_to_tenth(static_cast<double>(usage.used) * 100.0 / usable) : 0.0;
  return usage;
}

NetworkTotals WindowsMetrics::network() {
  MIB_IF_TABLE2* table = nullptr;
  // The error is the return value here, not the thread's last error. On success the system has
  // allocated the table, which FreeMibTable must release.
  if (const DWORD rc = ::GetIfTable2(&table); rc != NO_ERROR) fail("GetIfTable2", rc);
  NetworkTotals totals;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    // The filter and miniport layers of one adapter are listed beside it: only the
    // interfaces that are hardware or the loopback count, so no byte is counted twice.
    if (!row.InterfaceAndOperStatusFlags.HardwareInterface && row.Type != IF_TYPE_SOFTWARE_LOOPBACK)
      continue;
    if (row.InterfaceAndOperStatusFlags.FilterInterface) continue;
    totals.bytes_recv += row.InOctets;
    totals.bytes_sent += row.OutOctets;
    // Unicast and non-unicast packets are counted apart by the system, so both are added.
    totals.packets_recv += row.InUcastPkts + row.InNUcastPkts;
    totals.packets_sent += row.OutUcastPkts + row.OutNUcastPkts;
  }
  ::FreeMibTable(table);
  return totals;
}

std::vector<ProcessRow> WindowsMetrics::processes() {
  // Held for the whole listing, as the previous times are read throughout and replaced at the end.
  // Two listings at once would otherwise mix their starting points.
  std::lock_guard lock(mutex_);
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  const double memory_total =
      ::GlobalMemoryStatusEx(&status) ? static_cast<double>(status.ullTotalPhys) : 0.0;
  const auto now = std::chrono::steady_clock::now();
  // A default time point marks that no listing has been made yet; elapsed is then 0 and the shares
  // start at 0.0.
  const double elapsed = previous_listing_ == std::chrono::steady_clock::time_point{}
                             ? 0.0
                             : std::chrono::duration<double>(now - previous_listing_).count();
  // Filled anew each time, so processes that have ended or could not be read drop out of the
  // comparison.
  std::map<int, ProcessTime> times;
  std::vector<ProcessRow> rows;
  each_process([&](const PROCESSENTRY32W& entry) {
    ProcessRow row;
    row.pid = static_cast<int>(entry.th32ProcessID);
    row.name = name_of(entry);
    // The idle process and those of other accounts or protected ones may not be opened:
    // their CPU and memory stay unknown.
    Handle process{::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)};
    if (process.handle) {
      FILETIME created, exited, kernel, user;
      if (::GetProcessTimes(process.handle, &created, &exited, &kernel, &user)) {
        const ProcessTime now_time{to_u64(created), to_u64(kernel) + to_u64(user)};
        times[row.pid] = now_time;
        // A process met for the first time has no earlier time to compare with: 0 as a start.
        const auto before = previous_times_.find(row.pid);
        // Windows reuses process ids. A different creation time shows that the id now belongs to
        // another process, whose time must not be compared with the old one's.
        if (before == previous_times_.end() || before->second.created != now_time.created ||
            elapsed <= 0) {
          row.cpu = 0.0;
        } else if (now_time.cpu >= before->second.cpu) {
          // Times are in units of 100 ns. A gain of 30000000 is 3 seconds; over 2 seconds elapsed
          // that makes 150.0, since 100 stands for one logical processor kept fully busy.
          row.cpu = round_to_tenth(static_cast<double>(now_time.cpu - before->second.cpu) / 1e7 /
                                   elapsed * 100.0);
        }
      }
      PROCESS_MEMORY_COUNTERS counters{};
      counters.cb = sizeof counters;
      if (memory_total > 0 &&
          ::K32GetProcessMemoryInfo(process.handle, &counters, sizeof counters)) {
        // The working set includes pages shared with other processes, so the shares of several
        // processes may count the same memory twice.
        row.memory =
            round_to_tenth(static_cast<double>(counters.WorkingSetSize) * 100.0 / memory_total);
      }
    }
    rows.push_back(std::move(row));
  });
  // Reached only after the whole walk: if each_process throws, the earlier times and their moment
  // stay together as a matching pair.
  previous_times_ = std::move(times);
  previous_listing_ = now;
  return rows;
}

std::vector<std::optional<std::string>> WindowsMetrics::process_names() {
  std::vector<std::optional<std::string>> names;
  // Names come in snapshot order, with repeats kept and an empty optional where a process has no
  // name.
  each_process([&](const PROCESSENTRY32W& entry) { names.push_back(name_of(entry)); });
  return names;
}

HostInfo WindowsMetrics::host() {
  HostInfo info;
  info.platform = "Windows";
  RTL_OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // GetVersionEx answers with what the program's manifest claims; RtlGetVersion does not.
  if (::RtlGetVersion(&version) == 0) {
    // Major 10, minor 0 and build 19045 give "10.0.19045". If the call fails, the version is left
    // as it was.
    info.version = std::to_string(version.dwMajorVersion) + "." +
                   std::to_string(version.dwMinorVersion) + "." +
                   std::to_string(version.dwBuildNumber);
  }
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  // The native query names the real machine even when a 32-bit program runs on 64-bit Windows.
  const WORD machine = system.wProcessorArchitecture;
  info.architecture = machine == PROCESSOR_ARCHITECTURE_AMD64 ||
                              machine == PROCESSOR_ARCHITECTURE_ARM64 ||
                              machine == PROCESSOR_ARCHITECTURE_IA64
                          ? "64bit"
                          : "32bit";
  info.processor = processor_name();
  if (info.processor.empty()) info.processor = architecture_name(machine);
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
    // The size goes in as the room and comes out as a length, and the failed call may have changed
    // it.
    size = 256;
    if (!::GetComputerNameExW(ComputerNameNetBIOS, name, &size)) {
      fail("GetComputerNameEx", ::GetLastError());
    }
  }
  info.hostname = narrow(std::wstring_view(name, size));
  return info;
}

CpuInfo WindowsMetrics::cpu_info() {
  CpuInfo info;
  // Counting over all groups matters on machines with more than 64 logical processors, which
  // Windows splits into groups. A result of 0 means failure and becomes 1.
  const DWORD logical = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  info.logical_cores = logical > 0 ? static_cast<int>(logical) : 1;
  DWORD bytes = 0;
  ::GetLogicalProcessorInformation(nullptr, &bytes);
  // The call above has no buffer and is meant to fail: it only reports the bytes needed.
  if (bytes > 0) {
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries(
        bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    // One spare entry was added, so the room offered is larger than the size asked for. The second
    // call sets bytes to what it wrote, which bounds the loop below.
    bytes = static_cast<DWORD>(entries.size() * sizeof entries[0]);
    if (::GetLogicalProcessorInformation(entries.data(), &bytes)) {
      int cores = 0;
      for (std::size_t i = 0; i < bytes / sizeof entries[0]; ++i) {
        // A physical core has one such entry, whatever its number of threads: 8 cores with 16
        // threads count as 8.
        if (entries[i].Relationship == RelationProcessorCore) ++cores;
      }
      if (cores > 0) info.physical_cores = cores;
    }
  }
  // The rated frequency the firmware told the system at start.
  DWORD mhz = 0;
  DWORD size = sizeof mhz;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, PROCESSOR_KEY, L"~MHz", RRF_RT_REG_DWORD, nullptr, &mhz,
                     &size) == ERROR_SUCCESS &&
      mhz > 0) {
    info.frequency_mhz = static_cast<double>(mhz);
  }
  return info;
}

}  // namespace quillo
