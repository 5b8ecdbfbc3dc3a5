/*
 * Works out the user's home and the folders that follow from it. from_environment picks the home,
 * has under_home fill in the defaults, and then lets absolute XDG variables replace the config,
 * data and cache folders. When no home is found it still returns a value, with the reason in
 * home_problem and no data folder.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quillo {
namespace {

std::string account_home() {
  // The entry's strings point into this buffer, so the home path is copied into the returned
  // string before the buffer goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an account entry is no error to getpwuid_r: it returns 0 and leaves `found`
  // null, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::filesystem::path choose_home(const char* home_variable, const std::string& account_home) {
  // An empty HOME fails this test too, as its first character is the terminator, and the account's
  // folder is tried next.
  if (home_variable != nullptr && home_variable[0] == '/') return home_variable;
  if (!account_home.empty() && account_home.front() == '/') return account_home;
  return {};
}

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  // A std::string must not be built from null, so an unset variable reads the same as an empty
  // one.
  return value ? std::string(value) : std::string();
}

KnownFolders KnownFolders::under_home(const std::filesystem::path& home, std::string temp,
                                      std::string appdata) {
  KnownFolders f;
  f.home = home;
  f.data_folder = home / DATA_FOLDER_NAME;
  f.temp = std::move(temp);
  f.appdata = std::move(appdata);
  f.system_temp = "/var/tmp";
  f.user_temp = "/tmp";
  f.system_logs = "/var/log";
  f.drive_roots = {"/"};
  f.system_drive = "/";
  f.config_home = home / ".config";
  f.data_home = home / ".local/share";
  f.cache_folder = home / ".cache/quillo";
  f.mount_table = "/proc/self/mounts";
  const std::filesystem::path cache = home / ".cache";
  f.browser_caches = {cache / "chromium/Default/Cache", cache / "google-chrome/Default/Cache",
                      cache / "mozilla/firefox"};
  f.log_folders = {f.system_logs, home / ".local/share/xorg"};
  return f;
}

KnownFolders KnownFolders::from_environment() {
  const char* home_variable = std::getenv("HOME");
  const std::filesystem::path home = choose_home(home_variable, account_home());
  KnownFolders f = under_home(home, environment_text("TEMP"), environment_text("APPDATA"));
  // Only a relative HOME such as "work/me" is recorded as ignored; an unset or empty one counts as
  // not given.
  if (home_variable != nullptr && home_variable[0] != '\0' && home_variable[0] != '/') {
    f.ignored_home = home_variable;
  }
  if (home.empty()) {
    // Joined to an empty home, the folder's name alone would be a path relative to the current
    // directory.
    f.data_folder.clear();
    f.home_problem = f.ignored_home.empty()
                         ? "找不到用户主文件夹: HOME 未设置，用户账户也没有主文件夹"
                         : "找不到用户主文件夹: HOME 不是绝对路径 (" + f.ignored_home +
                               ")，用户账户也没有绝对路径的主文件夹";
  }
  // A relative value is ignored, as the base-directory standard asks.
  const auto absolute_variable = [](const char* name, std::filesystem::path& out) {
    if (const std::string value = environment_text(name); !value.empty() && value.front() == '/') {
      out = value;
    }
  };
  absolute_variable("XDG_CONFIG_HOME", f.config_home);
  absolute_variable("XDG_DATA_HOME", f.data_home);
  // Goes through a local because the program's own subfolder is added: /c gives /c/quillo, and an
  // unset or relative value leaves the default in place.
  std::filesystem::path cache_home;
  absolute_variable("XDG_CACHE_HOME", cache_home);
  if (!cache_home.empty()) f.cache_folder = cache_home / "quillo";
  return f;
}

}  // namespace quillo
