// Windows paths through the verdict and the vault, under Wine: the folders the system is
// written for, a Chinese name, a name ending in a dot and a path past MAX_PATH. Each path
// of the table is made below the test's sandbox, which stands in for the drive's root.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "cleanup/cleanup_system.h"
#include "platform/atomic_file.h"
#include "platform/digest.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "quarantine/quarantine_system.h"
#include "scan/scan_engine.h"
#include "scan/virus_database.h"
#include "settings/security_settings.h"
#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

const std::string KNOWN_BAD = "bytes of a known bad program";

struct PathCase {
  const char* label;
  std::string path;  // below the drive's root, UTF-8, Windows separators
  std::string content;
  CheckVerdict verdict;
};

std::string deep_path() {
  std::string path = "Users\\a\\Documents";
  while (path.size() < 300) path += "\\" + std::string(40, 'p');
  return path + "\\setup.exe";
}

std::vector<PathCase> path_cases() {
  return {
      {"user_temp", "Users\\a\\AppData\\Local\\Temp\\notes.txt", "text", {true, "可疑路径: temp"}},
      {"system32", "Windows\\System32\\notepad.exe", "MZ", {true, "可疑路径: system"}},
      {"chinese", "Users\\a\\文档\\年度报告 (终稿).docx", "报告", {false, "安全"}},
      {"chinese_pattern", "Users\\a\\下载\\trojan 样本.exe", "MZ", {true, "匹配病毒模式: trojan"}},
      {"trailing_dot", "Users\\a\\Documents\\notes.", "text", {false, "安全"}},
      {"long_known_bad",
       deep_path(),
       KNOWN_BAD,
       {true, "已知病毒 (MD5: " + md5_hex(KNOWN_BAD).substr(0, 8) + ")"}},
  };
}

class WindowsPaths : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    // The signature database knows the one bad program by its MD5.
    ASSERT_TRUE(create_folders(data()));
    ASSERT_TRUE(write_file_atomic(
        data() / "virus_db.json",
        "{\"md5\": [\"" + md5_hex(KNOWN_BAD) + "\"], \"sha256\": [], \"patterns\": [\"trojan\"]}"));
  }
  fs::path data() const { return box / "home" / ".quillosecurity"; }
  fs::path drive() const { return box / "drive"; }

  // Writes the file with plain Win32 calls, so the test does not depend on the helpers it
  // checks; the "\\?\" prefix keeps the trailing dot and passes MAX_PATH.
  fs::path make(const PathCase& c) const {
    const fs::path path = drive() / utf8_path(c.path);
    const std::wstring text = path.native();
    for (std::size_t at = 3; at < text.size(); ++at) {
      if (text[at] == L'\\') CreateDirectoryW((L"\\\\?\\" + text.substr(0, at)).c_str(), nullptr);
    }
    const HANDLE h = CreateFileW((L"\\\\?\\" + text).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    WriteFile(h, c.content.data(), static_cast<DWORD>(c.content.size()), &written, nullptr);
    CloseHandle(h);
    return path;
  }

  Sandbox box;
};

TEST_P(WindowsPaths, VerdictAndVaultKeepThePathAsItIs) {
  const PathCase& c = GetParam();
  const fs::path file = make(c);
  ASSERT_GE(file.native().size(), c.path.size()) << "made below the sandbox";

  const VirusDatabase db(data());
  EXPECT_EQ(db.check_file(file), c.verdict);

  QuarantineSystem vault(data());
  const OpResult stored = vault.quarantine_file(file, c.verdict.reason);
  ASSERT_TRUE(stored.success) << stored.message;
  EXPECT_FALSE(entry_info(file, false)) << "the original stays after quarantine";
  const QuarantineInfo info = vault.get_quarantine_info();
  ASSERT_EQ(info.files.size(), 1u);
  EXPECT_EQ(info.files[0].original_path, utf8_text(file));
  EXPECT_EQ(info.files[0].file_size, static_cast<std::int64_t>(c.content.size()));

  // A second vault over the same folder reads the index back as it was written.
  QuarantineSystem reopened(data());
  const OpResult restored = reopened.restore_file(0);
  ASSERT_TRUE(restored.success) << restored.message;
  const Result<std::string> back = read_file_bytes(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), c.content);
}

// What the engines say of a path and the folders they take from the environment keep a
// Chinese name whole (the ANSI code page cannot spell it).
TEST(WindowsTexts, EngineLinesAndFoldersKeepChineseNames) {
  Sandbox box;
  const fs::path data = box / utf8_path("数据");
  const std::string data_text = utf8_text(data);
  testing::CaptureFd out;
  const SecuritySettings settings(data);
  const VirusDatabase db(data);
  EXPECT_NE(out.finish().find("✅ 设置已加载: " + utf8_text(settings.config_file())),
            std::string::npos);

  // A target refused as the home is named as it is.
  const fs::path home = box.make_folder(utf8_path("用户"));
  const CleanupSystem cleanup({{CLEANUP_TEMP, {home}}}, testing::no_trash(box), system_now,
                              KeptFolders{home, data, {}});
  const Result<CleanupResult> refused = cleanup.cleanup_temp_files();
  ASSERT_TRUE(refused) << refused.error();
  ASSERT_EQ(refused.value().errors.size(), 1u);
  EXPECT_EQ(refused.value().errors[0],
            std::string(REFUSED_TARGET_LINE) + utf8_text(home) + "（是主目录或其上级目录）");

  // TEMP and APPDATA come as UTF-8 text and become the quick scan's roots whole.
  const fs::path target = box / utf8_path("临时文件");
  const KnownFolders folders = KnownFolders::under_home(home, utf8_text(target), data_text);
  ScanEngineOptions options;
  options.folders = folders;
  const ScanEngine engine(db, options);
  const std::vector<fs::path> roots = engine.quick_roots();
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[1].native(), target.native());
  EXPECT_EQ(roots[2].native(), data.native());
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsPaths, ::testing::ValuesIn(path_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quillo
