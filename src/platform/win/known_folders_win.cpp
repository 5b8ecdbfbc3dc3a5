/*
 * Works out the user's home, data, cache, temporary and log folders and the fixed drives.
 * from_environment chooses a home, has under_home derive a full set from it, and then replaces the
 * roaming and local folders where a variable or the shell names them. Variables for the home and
 * application data count only when they hold absolute paths.
 */
#include "platform/known_folders.h"

#include <objbase.h>
#include <shlobj.h>

#include <vector>

#include "platform/native.h"
#include "platform/win/win_util.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "C:\..." or "\\server\share...": a path that names the same place whatever the working
// folder and drive are ("C:x" and "\x" do not).
bool is_absolute_text(std::string_view text) {
  if (text.size() >= 3 &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
      text[1] == ':' && is_separator(text[2])) {
    return true;
  }
  // Only the start is looked at: "\\s" passes without a share, while three separators in a row do
  // not.
  return text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) &&
         !is_separator(text[2]);
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  wchar_t* found = nullptr;
  fs::path path;
  // With KF_FLAG_DONT_VERIFY the path comes back even if the folder does not exist, so callers
  // cannot take it as present. A failure gives an empty path.
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &found)) && found) {
    path = found;
  }
  ::CoTaskMemFree(found);
  return path;
}

fs::path windows_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  // A result above MAX_PATH is the size needed and not a length written, so the buffer holds
  // nothing usable.
  if (length == 0 || length > MAX_PATH) return L"C:\\Windows";
  return fs::path(std::wstring(buffer, length));
}

std::vector<fs::path> fixed_drives() {
  std::vector<fs::path> roots;
  wchar_t buffer[512] = {};
  // One element of the zeroed buffer is kept back, so the list always ends in a null. A result
  // above 511 means it did not fit, and no drives are returned.
  const DWORD length = ::GetLogicalDriveStringsW(511, buffer);
  if (length == 0 || length > 511) return roots;
  // "C:\<nul>D:\<nul><nul>"
  for (const wchar_t* root = buffer; *root != L'\0'; root += wcslen(root) + 1) {
    if (::GetDriveTypeW(root) == DRIVE_FIXED) roots.emplace_back(root);
  }
  return roots;
}

fs::path system_drive_root() {
  const std::string drive = environment_text("SystemDrive");
  // The backslash matters: "D:" alone means the current folder of that drive, "D:\" its root.
  if (drive.size() == 2 && drive[1] == ':') return utf8_path(drive + "\\");
  return L"C:\\";
}

// The folders below the local application data: the users' temporary folder, the browsers'
// caches and Windows' own logs of the user.
void set_local_folders(KnownFolders& f, const fs::path& local) {
  f.data_home = local;
  f.cache_folder = local / L"Quillo\\cache";
  f.user_temp = local / L"Temp";
  f.browser_caches = {local / L"Microsoft\\Windows\\INetCache",
                      local / L"Google\\Chrome\\User Data\\Default\\Cache",
                      local / L"Mozilla\\Firefox\\Profiles"};
  const fs::path windows = windows_folder();
  // Reads system_logs, so that must be set before this function is called, as under_home does.
  f.log_folders = {f.system_logs, windows / L"System32\\LogFiles",
                   local / L"Microsoft\\Windows\\Logs"};
}

// A variable that names an absolute folder, else the known folder `id`.
fs::path absolute_variable_or(const char* name, REFKNOWNFOLDERID id) {
  // A relative value is treated like an unset one.
  if (const std::string value = environment_text(name); is_absolute_text(value)) {
    return utf8_path(value);
  }
  return known_folder(id);
}

}  // namespace

fs::path choose_home(const char* home_variable, const std::string& account_home) {
  // The variable wins over the account's folder; an empty result means neither was absolute.
  if (home_variable != nullptr && is_absolute_text(home_variable)) return utf8_path(home_variable);
  if (is_absolute_text(account_home)) return utf8_path(account_home);
  return {};
}

std::string environment_text(const char* name) {
  const std::wstring wide_name = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) return {};  // unset, or set to nothing
    // On success the length leaves out the null; otherwise it is the size needed with it. A value
    // of 300 characters first returns 301, and the second call, with 301 elements, returns 300.
    // The loop covers a value that grows between calls.
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);  // the size asked for, with the terminating null
  }
}

// `temp` and `appdata` are stored as given, unchecked; config_home is built from the home and not
// from `appdata`.
KnownFolders KnownFolders::under_home(const fs::path& home, std::string temp, std::string appdata) {
  KnownFolders f;
  f.home = home;
  f.data_folder = home / DATA_FOLDER_NAME;
  f.temp = std::move(temp);
  f.appdata = std::move(appdata);
  const fs::path windows = windows_folder();
  f.system_temp = windows / L"Temp";
  f.system_logs = windows / L"Logs";
  f.drive_roots = fixed_drives();
  f.system_drive = system_drive_root();
  f.config_home = home / L"AppData\\Roaming";
  set_local_folders(f, home / L"AppData\\Local");
  return f;
}

KnownFolders KnownFolders::from_environment() {
  const std::string home_variable = environment_text("USERPROFILE");
  const fs::path profile = known_folder(FOLDERID_Profile);
  const fs::path home = choose_home(home_variable.c_str(), utf8_text(profile));
  KnownFolders f = under_home(home, environment_text("TEMP"), environment_text("APPDATA"));
  // Recorded even when the account's folder took its place.
  if (!home_variable.empty() && !is_absolute_text(home_variable)) f.ignored_home = home_variable;
  if (home.empty()) {
    // Joined to an empty home, the name alone would be a relative path under the working folder.
    f.data_folder.clear();
    f.home_problem = f.ignored_home.empty()
                         ? "找不到用户主文件夹: USERPROFILE 未设置，用户账户也没有主文件夹"
                         : "找不到用户主文件夹: USERPROFILE 不是绝对路径 (" + f.ignored_home +
                               ")，用户账户也没有绝对路径的主文件夹";
  }
  if (const fs::path roaming = absolute_variable_or("APPDATA", FOLDERID_RoamingAppData);
      !roaming.empty()) {
    f.config_home = roaming;
  }
  // When neither source names a folder, the one under_home derived stays.
  if (const fs::path local = absolute_variable_or("LOCALAPPDATA", FOLDERID_LocalAppData);
      !local.empty()) {
    set_local_folders(f, local);
  }
  return f;
}

}  // namespace quillo
