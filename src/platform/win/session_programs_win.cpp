/*
 * Gathers paths of programs from two places: the command lines registered to start with the
 * session, and the images of the processes running now. The first goes through the Run keys, where
 * program_of_command cuts the program out of a whole command line; the second walks a process
 * snapshot. What cannot be read is passed over without a report, so an empty result may also mean
 * failure. Repeated programs stay in the lists, and no path is checked for existence.
 */
#include "platform/session_programs.h"

#include <windows.h>
// After windows.h, which the others need.
#include <tlhelp32.h>

#include <cwctype>
#include <iterator>
#include <string>

#include "platform/win/win_util.h"

namespace quillo {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The program of a Run value's command line: what its leading quotes hold, else the text up
// to the first ".exe " (a path with spaces and no quotes), else up to the first space.
std::wstring program_of_command(const std::wstring& command) {
  if (command.empty()) return {};
  if (command.front() == L'"') {
    const std::size_t end = command.find(L'"', 1);
    // The search starts after the opening quote, and end - 1 leaves out both quotes. With no
    // closing quote the rest of the command is taken.
    return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  std::wstring lower = command;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(::towlower(c));
  // Lowering keeps the length, so the position also fits the original text. In C:\My App\a.exe -x
  // the match is at 11, and the first 15 characters, C:\My App\a.exe, are kept.
  if (const std::size_t exe = lower.find(L".exe"); exe != std::wstring::npos) {
    return command.substr(0, exe + 4);
  }
  return command.substr(0, command.find(L' '));
}

void add_run_values(HKEY root, std::vector<std::filesystem::path>& programs) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD name_size = static_cast<DWORD>(std::size(name));
    std::wstring data(4096, L'\0');
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS read = ::RegEnumValueW(key, index, name, &name_size, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (read == ERROR_NO_MORE_ITEMS) break;
    // Passing on still moves to the next index, so one value of another type, or with data too
    // long for the buffer, does not end the listing.
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    // The size comes back in bytes, and registry text may be stored with or without a closing
    // null.
    data.resize(bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    std::wstring command = data;
    if (type == REG_EXPAND_SZ) {
      std::wstring expanded(32768, L'\0');
      const DWORD length = ::ExpandEnvironmentStringsW(data.c_str(), expanded.data(),
                                                       static_cast<DWORD>(expanded.size()));
      if (length == 0 || length > expanded.size()) continue;
      // The length counts the closing null, which must not become part of the command.
      expanded.resize(length - 1);
      command = expanded;
    }
    programs.emplace_back(program_of_command(command));
  }
  ::RegCloseKey(key);
}

}  // namespace

std::vector<std::filesystem::path> detail::start_program_candidates(
    const std::filesystem::path& /*config_home*/) {
  std::vector<std::filesystem::path> programs;
  add_run_values(HKEY_CURRENT_USER, programs);
  add_run_values(HKEY_LOCAL_MACHINE, programs);
  return programs;
}

std::vector<std::filesystem::path> detail::running_program_candidates() {
  std::vector<std::filesystem::path> programs;
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return programs;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    // Those of other accounts and protected ones may not be opened: passed over.
    UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process.valid()) continue;
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) continue;
    image.resize(length);
    programs.emplace_back(image);
  }
  return programs;
}

}  // namespace quillo
