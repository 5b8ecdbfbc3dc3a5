/*
 * Adds, reads back and removes the program's autostart registration through StartupManager. Two
 * fixtures of the same name, chosen at compile time, supply manager() and stored(): one works on a
 * registry key, the other on a desktop entry in a sandbox. The first test therefore runs on both
 * systems and differs only in the stored text it expects. The rest depend on desktop entries or
 * folder permissions and are skipped on Windows. Managers get a fixed program path, so results do
 * not depend on where the test runs.
 */
#include "settings/startup_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "platform/console.h"
#include "support/console_lines.h"

#ifdef _WIN32
#include "platform/win/win_files.h"
#else
#include <sys/stat.h>

#include "platform/desktop_entry.h"
#include "support/sandbox.h"
#endif

namespace quillo {
namespace {

namespace fs = std::filesystem;

using testing::ConsoleLines;

#ifdef _WIN32

// A Run key of the test's own below HKEY_CURRENT_USER, removed afterwards.
class Autostart : public ::testing::Test {
 protected:
  // Deletes the parent key with everything below it, and as a destructor it also runs after a
  // failed test.
  ~Autostart() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(parent_).c_str()); }
  static constexpr const char* PROGRAM = "C:\\Program Files\\Quillo\\quillo.exe";
  StartupManager manager() const {
    return StartupManager(RegistryAutostart(parent_ + "\\Run"),
                          [] { return std::string(PROGRAM); });
  }
  // The registration as the system keeps it.
  std::string stored() const {
    // Zeroed so that a missing value yields an empty string.
    wchar_t data[512] = {};
    // The call counts bytes, not characters: 512 wide characters of two bytes make 1024.
    DWORD bytes = sizeof data;
    ::RegGetValueW(HKEY_CURRENT_USER, wide(parent_ + "\\Run").c_str(), L"QuilloSecurityGuard",
                   RRF_RT_REG_SZ, nullptr, data, &bytes);
    return narrow(data);
  }

 private:
  // The process id keeps test programs running at the same time out of each other's keys.
  const std::string parent_ = "Software\\QuilloTest-" + std::to_string(::GetCurrentProcessId());
};

#else

using testing::CaptureFd;
using testing::read_text;
using testing::Sandbox;

class Autostart : public ::testing::Test {
 protected:
  static constexpr const char* PROGRAM = "/opt/quillo/quillo";
  fs::path folder() const { return box / "config/autostart"; }
  StartupManager manager() const {
    return StartupManager(XdgAutostart(folder()), [] { return std::string(PROGRAM); });
  }
  // The registration as the system keeps it, and a check that the session accepts it.
  std::string stored() const {
    const fs::path entry = folder() / "QuilloSecurityGuard.desktop";
    // The single quotes keep the shell from splitting the path; exit status 0 means the entry was
    // accepted.
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
    return read_text(entry);
  }
  Sandbox box;
};

#endif

// Adding is repeatable: the second call succeeds with the same line. Removing is not: the second
// call fails and prints nothing, so only one line is expected for the two.
TEST_F(Autostart, AddCreatesTheRegistrationAndRemoveTakesItAway) {
  StartupManager m = manager();
  EXPECT_EQ(m.is_in_startup(), (std::pair<bool, std::optional<std::string>>{false, std::nullopt}));
  ConsoleLines out;
  EXPECT_EQ(m.add_to_startup(), (OpResult{true, "已添加到开机自启动"}));
  EXPECT_EQ(m.add_to_startup(), (OpResult{true, "已添加到开机自启动"}));
  EXPECT_EQ(out.finish(),
            "✅ 已添加到开机自启动: QuilloSecurityGuard\n"
            "✅ 已添加到开机自启动: QuilloSecurityGuard\n");
#ifdef _WIN32
  EXPECT_EQ(stored(), "\"C:\\Program Files\\Quillo\\quillo.exe\"");
#else
  EXPECT_EQ(
      stored(),
      "[Desktop Entry]\nType=Application\nName=QuilloSecurityGuard\nExec=/opt/quillo/quillo\n");
#endif
  // The path comes back bare, without the quotes that the registry value holds around it.
  EXPECT_EQ(m.is_in_startup(), (std::pair<bool, std::optional<std::string>>{true, PROGRAM}));

  ConsoleLines removed;
  EXPECT_EQ(m.remove_from_startup(), (OpResult{true, "已从开机自启动移除"}));
  EXPECT_EQ(m.remove_from_startup(), (OpResult{false, "未找到自启动项"}));
  EXPECT_EQ(removed.finish(), "✅ 已从开机自启动移除: QuilloSecurityGuard\n");
  EXPECT_FALSE(m.is_in_startup().first);
}

TEST_F(Autostart, ExecQuotingRoundTripsAndValidates) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: desktop-entry quoting; the registry round trip is tested above";
#else
  StartupManager m = manager();
  // Each path holds a character that needs care in an Exec line: a space, a percent sign, a
  // dollar, quotes, a backslash, non-ASCII letters, shell signs or a tab. All are written to the
  // same entry in turn, so a successful add must replace the previous text.
  const std::string paths[] = {"/opt/my app/quillo",      "/opt/100%/quillo",
                               "/opt/$HOME/quillo",       "/opt/say \"hi\"/quillo",
                               "/opt/back\\slash/quillo", "/opt/安全卫士/quillo",
                               "/opt/a'b`c;d&e|f/quillo", "/opt/tab\there/quillo"};
  for (const std::string& path : paths) {
    CaptureFd quiet;
    ASSERT_TRUE(m.add_to_startup(APP_NAME, path).success) << path;
    quiet.finish();
    const fs::path entry = folder() / "QuilloSecurityGuard.desktop";
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "' >/dev/null").c_str()), 0)
        << read_text(entry);
    EXPECT_EQ(m.is_in_startup().second, path) << read_text(entry);
  }
  // The byte 0xff never occurs in valid UTF-8, so this path is refused instead of written.
  EXPECT_FALSE(m.add_to_startup(APP_NAME, std::string("/opt/\xff/quillo")).success);
#endif
}

TEST_F(Autostart, AnyEntryOfThatNameCountsAsPresent) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: desktop entries written by hand";
#else
  // Only the program is reported: the quotes are undone and the argument "--x" is dropped.
  box.write("config/autostart/QuilloSecurityGuard.desktop",
            "[Desktop Entry]\nExec=\"/old copy/q\" --x\n");
  EXPECT_EQ(manager().is_in_startup().second, "/old copy/q");
  box.write("config/autostart/QuilloSecurityGuard.desktop", "not a desktop entry at all");
  // The file's existence decides the first part; without a readable Exec line the path is an empty
  // string, not nullopt.
  EXPECT_EQ(manager().is_in_startup(),
            (std::pair<bool, std::optional<std::string>>{true, std::string()}));
#endif
}

TEST_F(Autostart, DeniedFolderNeedsAdministratorRights) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux: Wine has no access control on registry keys";
#else
  fs::create_directories(folder());
  // With 0755 another user may enter these folders but not write in them, so the failure comes
  // from creating the entry and not from reaching the folder.
  fs::permissions(box.path(), fs::perms(0755));
  fs::permissions(box / "config", fs::perms(0755));
  fs::permissions(folder(), fs::perms(0755));
  const auto text = testing::run_as_nobody([&] {
    CaptureFd quiet;
    const OpResult added = manager().add_to_startup();
    quiet.finish();
    return added.message;
  });
  // No text means the switch of user did not work, so there is nothing to judge and the test is
  // skipped.
  if (!text) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_EQ(*text, "需要管理员权限");
#endif
}

}  // namespace
}  // namespace quillo
