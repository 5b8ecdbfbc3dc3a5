/*
 * Gives tests one set of system helpers with two bodies, one for Windows and one for POSIX, of
 * which the preprocessor keeps one. A helper added to one half needs its counterpart in the other,
 * or tests that call it do not link there. Only makes_symlinks is shared, since std::filesystem
 * covers what it does.
 */
#include "support/portable.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/native.h"

namespace quillo::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// 11'644'473'600 seconds lie between 1601 and 1970, so 0 becomes 116'444'736'000'000'000 ticks,
// split here into a low and a high half.
FILETIME file_time(std::int64_t seconds) {
  // FILETIME counts 100 ns from 1601-01-01.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(seconds) + 11'644'473'600ULL) * 10'000'000ULL;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

bool set_file_times(const fs::path& path, std::int64_t accessed, std::int64_t modified) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, and
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target.
  const HANDLE handle = CreateFileW(
      path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const FILETIME read = file_time(accessed), written = file_time(modified);
  // The null pointer leaves the creation time as it is.
  const bool set = SetFileTime(handle, nullptr, &read, &written);
  CloseHandle(handle);
  return set;
}

void set_environment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

// _putenv_s removes a variable when its value is empty, so set_environment with an empty value
// removes it here as well.
void unset_environment(const std::string& name) { _putenv_s(name.c_str(), ""); }

Trash no_trash(const Sandbox&) { return Trash(std::vector<fs::path>{}); }

KnownFolders with_test_trash(KnownFolders folders) {
  folders.drive_roots.emplace_back(L"C:\\");
  return folders;
}

void put_in_trash(const Sandbox& box, const fs::path& name, const std::string& content) {
  const fs::path file = box.write(fs::path("to_trash") / name, content);
  // Each name ends with a NUL and the list with one more: the first is added here, the second is
  // the string's own terminator.
  const std::wstring from = file.native() + L'\0';  // a list, ended by an empty name
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  // FOF_ALLOWUNDO sends the file to the recycle bin instead of deleting it. The other flags keep
  // away dialogs that would hold up the test.
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  if (::SHFileOperationW(&operation) != 0 || fs::exists(file)) {
    throw std::runtime_error("the shell did not move " + utf8_text(file) + " to the recycle bin");
  }
}

std::string native_absolute(std::string_view linux_path) {
  std::string text = "C:" + std::string(linux_path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

bool running_as_root() { return false; }

std::optional<fs::path> other_volume(const fs::path&) {
  const char* drive = std::getenv("QUILLO_TEST_OTHER_DRIVE");
  if (!drive || !*drive) return std::nullopt;
  return utf8_path(drive);
}

// 0644 becomes 0200 here.
fs::perms kept_mode(fs::perms mode) { return mode & fs::perms::owner_write; }

#else

bool set_file_times(const fs::path& path, std::int64_t accessed, std::int64_t modified) {
  // utimensat takes the access time first, then the modification time.
  const timespec times[2] = {{accessed, 0}, {modified, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void set_environment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_environment(const std::string& name) { ::unsetenv(name.c_str()); }

Trash no_trash(const Sandbox& box) { return Trash(box / "no_trash", box / "no_mounts", getuid()); }

KnownFolders with_test_trash(KnownFolders folders) { return folders; }

void put_in_trash(const Sandbox& box, const fs::path& name, const std::string& content) {
  const fs::path trash = box / "home/.local/share/Trash";
  box.write(trash / "files" / name, content);
  // The entry is named after the first part of `name`: "a/b.txt" gets a.trashinfo, because the
  // freedesktop trash records the item at the top of files/.
  box.write(trash / "info" / (name.begin()->string() + ".trashinfo"), "[Trash Info]\n");
}

std::string native_absolute(std::string_view linux_path) { return std::string(linux_path); }

bool running_as_root() { return ::geteuid() == 0; }

std::optional<fs::path> other_volume(const fs::path& folder) {
  struct stat here, there;
  const fs::path working = fs::current_path();
  if (::stat(folder.c_str(), &here) != 0 || ::stat(working.c_str(), &there) != 0) {
    return std::nullopt;
  }
  // Equal device numbers mean one volume, where a move would be a plain rename.
  if (here.st_dev == there.st_dev) return std::nullopt;
  return working;
}

fs::perms kept_mode(fs::perms mode) { return mode & fs::perms::all; }

#endif

bool makes_symlinks(const fs::path& folder) {
  const fs::path probe = folder / "symlink-probe";
  std::error_code ec;
  fs::create_symlink(folder / "nowhere", probe, ec);
  // The link's target is never made, so the check must look at the link itself; following it would
  // find nothing.
  const bool made = !ec && fs::is_symlink(fs::symlink_status(probe, ec));
  // A probe left behind would make the next call's create_symlink fail.
  fs::remove(probe, ec);
  return made;
}

}  // namespace quillo::testing
