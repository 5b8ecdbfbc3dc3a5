#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillo {

// The Linux counterparts of the folders the program knows by name. Read from the
// environment when the object is made, so tests redirect them.
struct KnownFolders {
  std::filesystem::path home;                      // $HOME, else the passwd entry
  std::filesystem::path data_folder;               // ~/.quillosecurity
  std::string temp;                                // $TEMP, empty when unset
  std::string appdata;                             // $APPDATA, empty when unset
  std::filesystem::path system_temp;               // the system's temporary folder (/var/tmp)
  std::filesystem::path user_temp;                 // the users' temporary folder (/tmp)
  std::filesystem::path system_logs;               // the system's log folder (/var/log)
  std::vector<std::filesystem::path> drive_roots;  // the roots a full scan walks
  std::filesystem::path system_drive;              // the system drive's root, watched by protection
  std::filesystem::path config_home;               // $XDG_CONFIG_HOME when absolute, else ~/.config
  std::filesystem::path data_home;  // $XDG_DATA_HOME when absolute, else ~/.local/share
  // The table of mounted file systems, whose mount points may hold trash folders.
  std::filesystem::path mount_table;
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

// The home folder from HOME, else from the account's entry: only an absolute path counts,
// so the data folder never depends on the working folder. Empty when neither gives one.
std::filesystem::path choose_home(const char* home_variable, const std::string& account_home);

// An environment variable, or an empty text when unset.
std::string environment_text(const char* name);

}  // namespace quillo
