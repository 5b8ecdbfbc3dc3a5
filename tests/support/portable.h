#pragma once

// What tests need of the system that each platform spells its own way.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/known_folders.h"
#include "platform/trash.h"
#include "support/sandbox.h"

namespace quillo::testing {

// Sets when a file (a link itself, not its target) was last read and last written, in
// seconds since the epoch. False when the system refuses.
bool set_file_times(const std::filesystem::path& path, std::int64_t accessed,
                    std::int64_t modified);

// Sets or removes a variable of this process's environment.
void set_environment(const std::string& name, const std::string& value);
void unset_environment(const std::string& name);

// A trash that holds nothing and reaches nothing outside the sandbox.
Trash no_trash(const Sandbox& box);

// The sandbox's folders with a trash that tests fill through put_in_trash: on Linux the
// freedesktop trash below the sandbox's home, as they are; on Windows they also reach the
// recycle bin of the test prefix's C: drive (Wine keeps it in the prefix). Tests that use it
// share that bin, so their CTest runs take the resource lock "recycle_bin".
KnownFolders with_test_trash(KnownFolders folders);

// Puts a new file of `content` into that trash as a file manager does: below its files/
// folder with an entry in info/ on Linux, through the shell's delete into the recycle bin on
// Windows. `name` may have folders; only the file itself counts as trashed.
void put_in_trash(const Sandbox& box, const std::filesystem::path& name,
                  const std::string& content);

// An absolute path's text as the platform spells it, from its Linux spelling: on Windows on
// drive C: with backslashes ("/srv/big" is "C:\\srv\\big"). For paths that are only texts.
std::string native_absolute(std::string_view linux_path);

// Whether this process may do anything to files whatever their permissions (root).
bool running_as_root();

// A folder on another volume than `folder`, for moves across volumes: on Windows the drive
// the test runner gives (QUILLO_TEST_OTHER_DRIVE), on Linux the working folder when it lies
// elsewhere. None when there is no such folder.
std::optional<std::filesystem::path> other_volume(const std::filesystem::path& folder);

// The part of a file's mode that the platform keeps: all of it on Linux, only whether the
// owner may write on Windows.
std::filesystem::perms kept_mode(std::filesystem::perms mode);

// Whether symbolic links can be made in `folder`: Wine says it made one and made nothing.
bool makes_symlinks(const std::filesystem::path& folder);

// Runs in a folder and goes back afterwards: the working folder belongs to the whole process.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace quillo::testing

// Marks a test that only Linux can run: on Windows it is reported as skipped, with why.
#ifdef _WIN32
#define QUILLO_LINUX_ONLY(why) GTEST_SKIP() << "needs Linux: " << why
#else
#define QUILLO_LINUX_ONLY(why) (void)0
#endif

// The same for a Qt Test slot.
#ifdef _WIN32
#define QUILLO_QT_LINUX_ONLY(why) QSKIP("needs Linux: " why)
#else
#define QUILLO_QT_LINUX_ONLY(why) (void)0
#endif

// Skips a test whose case needs symbolic links where the file system makes none.
#define QUILLO_NEEDS_SYMLINKS(folder)             \
  if (!::quillo::testing::makes_symlinks(folder)) \
  GTEST_SKIP() << "needs real Windows: this file system makes no symbolic links"
