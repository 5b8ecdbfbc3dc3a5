// Automatic quarantine through the whole program, as root with a system-like folder of the
// test's own (a tmpfs over /opt in a private mount namespace): a digest list names one
// content, found in the user's downloads, in a system folder and in a file being written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/digest.h"
#include "platform/json_file.h"
#include "support/private_mounts.h"
#include "support/program_process.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace quillo {
namespace {

using testing::Sandbox;

TEST(AutoQuarantineProgram, TakesTheUsersDownloadAndLeavesSystemAndBusyFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of the system is covered only as root";
  const fs::path system_folder = "/opt";
  if (!fs::is_directory(system_folder)) GTEST_SKIP() << "no /opt here";
  testing::PrivateMounts mounts({system_folder});
  if (!mounts.ready()) GTEST_SKIP() << mounts.why_not();

  Sandbox home;
  const std::string content = "dropper payload bytes";
  const std::string empty_md5 = "d41d8cd98f00b204e9800998ecf8427e";
  home.write(".quillosecurity/signatures/feed.hdb",
             md5_hex(content) + ":*:Test.Dropper\n" + empty_md5 + ":0:Empty\n");
  // The walk of "/" is kept to the covered folder and the sandbox, whatever the machine
  // holds elsewhere.
  Json exclusions = Json::array();
  for (const fs::path& top : {fs::path("/"), fs::path("/dev"), home.path().parent_path()}) {
    for (const auto& entry : fs::directory_iterator(top)) {
      const fs::path& path = entry.path();
      if (path != system_folder && path != "/dev" && path != "/dev/shm" &&
          path != home.path().parent_path() && path != home.path()) {
        exclusions.push_back(path.string());
      }
    }
  }
  Json settings = {{"protection", {{"realtime_protection", true}, {"auto_quarantine", true}}},
                   {"advanced", {{"exclusions", exclusions}}}};
  home.write(".quillosecurity/settings.json", settings.dump());

  // Before the start, so the first walk meets them all.
  const fs::path held = home.write("Downloads/held.bin", "");
  const int writer = ::open(held.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  const fs::path system_file = system_folder / "vendor/tool.bin";
  fs::create_directories(system_file.parent_path());
  std::ofstream(system_file) << content;
  const fs::path download = home.write("Downloads/dropped.bin", content);
  const fs::path lock = home.write("Downloads/.pwd.lock", "");

  testing::ProgramProcess p({QUILLO_BINARY, home.path(), true, false, false, {}});
  ASSERT_TRUE(p.wait_for_output("✅ Quillo安全卫士启动完成\n")) << p.out() << p.err();
  EXPECT_NE(
      p.out().find("⚠️ 特征文件 feed.hdb 中有 1 行是空文件的摘要，已拒绝"),
      std::string::npos)
      << p.out();

  const std::string reason = " (已知病毒: Test.Dropper)";
  EXPECT_TRUE(p.wait_for_output("🔒 已自动隔离威胁: " + download.string() + reason)) << p.out();
  EXPECT_TRUE(p.wait_for_output(
      "⚠️ 未自动隔离（位于系统文件夹）: " + system_file.string() + reason))
      << p.out();
  EXPECT_TRUE(p.wait_for_output("⚠️ 未自动隔离（正被进程写入）: " + held.string() +
                                reason))
      << p.out();
  ::close(writer);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.err();
  EXPECT_FALSE(fs::exists(download));
  EXPECT_TRUE(fs::exists(system_file));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(p.out().find("❌ 自动隔离失败"), std::string::npos) << p.out();
}

}  // namespace
}  // namespace quillo
