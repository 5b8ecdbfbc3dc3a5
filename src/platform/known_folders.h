#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillo {

// The folders the program knows by name, as each platform has them (Linux first, then
// Windows). Read from the environment when the object is made, so tests redirect them.
struct KnownFolders {
  std::filesystem::path home;  // $HOME, else the passwd entry; %USERPROFILE%, else the profile
  std::filesystem::path data_folder;  // ~/.quillosecurity
  std::string temp;                   // $TEMP, empty when unset
  std::string appdata;                // $APPDATA, empty when unset
  std::filesystem::path system_temp;  // /var/tmp; the Windows folder's Temp
  std::filesystem::path user_temp;    // /tmp; %LOCALAPPDATA%\Temp
  std::filesystem::path system_logs;  // /var/log; the Windows folder's Logs
  // The roots a full scan walks: / on Linux, the fixed drives on Windows.
  std::vector<std::filesystem::path> drive_roots;
  std::filesystem::path system_drive;  // the system drive's root, watched by protection
  // $XDG_CONFIG_HOME when absolute, else ~/.config; %APPDATA%
  std::filesystem::path config_home;
  // $XDG_DATA_HOME when absolute, else ~/.local/share; %LOCALAPPDATA%
  std::filesystem::path data_home;
  // The program's caches, which may be deleted at any time: $XDG_CACHE_HOME/quillo when the
  // variable is absolute, else ~/.cache/quillo; %LOCALAPPDATA%\Quillo\cache
  std::filesystem::path cache_folder;
  // A file of the cache folder; empty when no cache folder is known (no home), never a name
  // relative to where the program runs.
  std::filesystem::path cache_file(const std::filesystem::path& name) const {
    return cache_folder.empty() ? std::filesystem::path() : cache_folder / name;
  }
  // The table of mounted file systems, whose mount points may hold trash folders (Linux only:
  // empty on Windows, where every drive keeps its own recycle bin).
  std::filesystem::path mount_table;
  // The browsers' cache folders and the log folders that cleanup empties by default.
  std::vector<std::filesystem::path> browser_caches;
  std::vector<std::filesystem::path> log_folders;
  // Why no home folder could be found (then `home` is empty and the program cannot start);
  // and a HOME that was passed over because it was not absolute.
  std::string home_problem;
  std::string ignored_home;

  static KnownFolders from_environment();
  // The same layout below a given home folder, with the given variables.
  static KnownFolders under_home(const std::filesystem::path& home, std::string temp = {},
                                 std::string appdata = {});
};

inline constexpr const char* DATA_FOLDER_NAME = ".quillosecurity";

// The home folder from HOME (USERPROFILE on Windows), else from the account's entry: only an
// absolute path counts (on Windows one with a drive letter or a \\server\share), so the data
// folder never depends on the working folder. Empty when neither gives one.
std::filesystem::path choose_home(const char* home_variable, const std::string& account_home);

// An environment variable as UTF-8 text, or an empty text when unset.
std::string environment_text(const char* name);

}  // namespace quillo
