// Data files past their size limit, as sparse files: each loader refuses them unread, moves
// them aside by a rename (no copy), and goes on with its defaults; when the rename cannot be
// done the file stays and no later save replaces it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>

#include "platform/time_format.h"
#include "quarantine/quarantine_system.h"
#include "scan/virus_database.h"
#include "settings/security_settings.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
namespace fs = std::filesystem;

const NowFn FIXED = [] { return TimePoint(std::chrono::seconds(1714554187)); };

std::string yes_no(bool b) { return b ? "yes" : "no"; }

struct Loader {
  const char* name;
  const char* file;  // in the data folder
  std::uintmax_t limit;
  const char* failure;  // the start of the loader's failure line
  // Loads, tells whether the defaults serve, then saves once; with the console output.
  std::function<std::string(const fs::path& data)> load_then_save;
  std::string after_move;     // the console after the failure line, when moved aside
  std::string after_refusal;  // the same, when the file had to stay
};

void PrintTo(const Loader& loader, std::ostream* os) { *os << loader.name; }

const Loader LOADERS[] = {
    {"settings", "settings.json", SETTINGS_FILE_MAX_BYTES, "❌ 加载设置失败: ",
     [](const fs::path& data) {
       CaptureFd out;
       SecuritySettings settings(data, FIXED);
       const bool defaults = settings.settings() == SecuritySettings::default_settings();
       (void)settings.set("general", "theme", "light");
       return out.finish() + "defaults " + yes_no(defaults);
     },
     "💾 设置已保存\n💾 设置已保存\n",
     "❌ 保存设置失败: 无法加载的原设置文件无法备份 (File exists)，不覆盖它\n"},
    {"signatures", "virus_db.json", VIRUS_DB_FILE_MAX_BYTES, "❌ 加载病毒库失败: ",
     [](const fs::path& data) {
       CaptureFd out;
       VirusDatabase db(data, FIXED);
       const bool defaults = db.signatures().patterns == VirusDatabase::default_patterns() &&
                             db.signatures().md5.empty();
       (void)db.save_database();
       return out.finish() + "defaults " + yes_no(defaults);
     },
     "", "❌ 保存病毒库失败: 无法加载的原病毒库文件无法备份 (File exists)，不覆盖它\n"},
    {"vault_index", "quarantine/quarantine.json", QUARANTINE_INDEX_MAX_BYTES,
     "❌ 加载隔离区数据库失败: ",
     [](const fs::path& data) {
       CaptureFd out;
       QuarantineSystem vault(data, FIXED);
       const bool defaults = vault.size() == 0;
       (void)vault.save_quarantine_db();
       return out.finish() + "defaults " + yes_no(defaults);
     },
     "", "❌ 保存隔离区数据库失败: 原索引文件无法备份 (File exists)，不覆盖它\n"},
};

class OversizedFile : public ::testing::TestWithParam<std::tuple<Loader, bool>> {
 protected:
  const Loader& loader() const { return std::get<0>(GetParam()); }
  bool names_taken() const { return std::get<1>(GetParam()); }
  testing::Sandbox box;
};

TEST_P(OversizedFile, IsMovedAsideUnreadOrKeptWhereItIs) {
  const fs::path data = box / "data";
  const fs::path file = box.write(fs::path("data") / loader().file, "{");
  const std::uintmax_t size = loader().limit + 1;
  fs::resize_file(file, size);  // sparse: no disk is used
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const std::string aside =
      file.string() + ".corrupt-" + format_local_time(FIXED(), FILE_STAMP_FORMAT);
  if (names_taken()) {
    box.write(fs::relative(aside, box.path()), "");
    for (int n = 1; n < 100; ++n) {
      box.write(fs::relative(aside + "_" + std::to_string(n), box.path()), "");
    }
  }

  const std::string said = loader().load_then_save(data);

  const std::string too_large = "文件过大 (" + std::to_string(size) + " 字节，上限 " +
                                std::to_string(loader().limit) + " 字节)";
  int asides = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    asides += e.path().filename().string().find(".corrupt-") != std::string::npos;
  }
  struct stat now;
  if (names_taken()) {
    EXPECT_EQ(said, loader().failure + too_large +
                        "（无法备份原文件: File exists，原文件保持不变）\n" +
                        loader().after_refusal + "defaults yes");
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(static_cast<std::uintmax_t>(now.st_size), size);
    EXPECT_EQ(asides, 100);
  } else {
    EXPECT_EQ(said, loader().failure + too_large + "（原文件已备份为: " + aside + "）\n" +
                        loader().after_move + "defaults yes");
    ASSERT_EQ(::stat(aside.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);  // renamed, not copied
    EXPECT_EQ(static_cast<std::uintmax_t>(now.st_size), size);
    EXPECT_EQ(asides, 1);
    // The name is free again and the save wrote the defaults there.
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, before.st_ino);
    EXPECT_LT(static_cast<std::uintmax_t>(now.st_size), std::uintmax_t{4096});
  }
}

INSTANTIATE_TEST_SUITE_P(Loaders, OversizedFile,
                         ::testing::Combine(::testing::ValuesIn(LOADERS), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_aside_names_taken" : "_moved_aside");
                         });

}  // namespace
}  // namespace quillo
