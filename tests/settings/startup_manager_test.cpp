#include "settings/startup_manager.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/desktop_entry.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::read_text;
using testing::Sandbox;
namespace fs = std::filesystem;

class Autostart : public ::testing::Test {
 protected:
  fs::path folder() const { return box / "config/autostart"; }
  StartupManager manager() const {
    return StartupManager(XdgAutostart(folder()), [] { return std::string("/opt/quillo/quillo"); });
  }
  Sandbox box;
};

TEST_F(Autostart, AddCreatesTheFolderAndAValidEntry) {
  StartupManager m = manager();
  EXPECT_EQ(m.is_in_startup(), (std::pair<bool, std::optional<std::string>>{false, std::nullopt}));
  CaptureFd out;
  EXPECT_EQ(m.add_to_startup(), (OpResult{true, "已添加到开机自启动"}));
  EXPECT_EQ(m.add_to_startup(), (OpResult{true, "已添加到开机自启动"}));
  EXPECT_EQ(out.finish(),
            "✅ 已添加到开机自启动: QuilloSecurityGuard\n"
            "✅ 已添加到开机自启动: QuilloSecurityGuard\n");
  const fs::path entry = folder() / "QuilloSecurityGuard.desktop";
  EXPECT_EQ(
      read_text(entry),
      "[Desktop Entry]\nType=Application\nName=QuilloSecurityGuard\nExec=/opt/quillo/quillo\n");
  EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
  EXPECT_EQ(m.is_in_startup(),
            (std::pair<bool, std::optional<std::string>>{true, "/opt/quillo/quillo"}));

  CaptureFd removed;
  EXPECT_EQ(m.remove_from_startup(), (OpResult{true, "已从开机自启动移除"}));
  EXPECT_EQ(m.remove_from_startup(), (OpResult{false, "未找到自启动项"}));
  EXPECT_EQ(removed.finish(), "✅ 已从开机自启动移除: QuilloSecurityGuard\n");
  EXPECT_FALSE(m.is_in_startup().first);
}

TEST_F(Autostart, ExecQuotingRoundTripsAndValidates) {
  StartupManager m = manager();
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
  EXPECT_FALSE(m.add_to_startup(APP_NAME, std::string("/opt/\xff/quillo")).success);
}

TEST_F(Autostart, AnyEntryOfThatNameCountsAsPresent) {
  box.write("config/autostart/QuilloSecurityGuard.desktop",
            "[Desktop Entry]\nExec=\"/old copy/q\" --x\n");
  EXPECT_EQ(manager().is_in_startup().second, "/old copy/q");
  box.write("config/autostart/QuilloSecurityGuard.desktop", "not a desktop entry at all");
  EXPECT_EQ(manager().is_in_startup(),
            (std::pair<bool, std::optional<std::string>>{true, std::string()}));
}

TEST_F(Autostart, DeniedFolderNeedsAdministratorRights) {
  fs::create_directories(folder());
  fs::permissions(box.path(), fs::perms(0755));
  fs::permissions(box / "config", fs::perms(0755));
  fs::permissions(folder(), fs::perms(0755));
  const auto text = testing::run_as_nobody([&] {
    CaptureFd quiet;
    const OpResult added = manager().add_to_startup();
    quiet.finish();
    return added.message;
  });
  if (!text) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_EQ(*text, "需要管理员权限");
}

}  // namespace
}  // namespace quillo
