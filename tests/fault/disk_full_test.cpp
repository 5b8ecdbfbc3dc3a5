// Every writer of the data folder on a disk that is really full: a tmpfs of a few pages that
// a filler takes up until the kernel answers ENOSPC, with no room or a little room left so
// that a write stops half way. Each writer must say so in its own words, leave every
// earlier file byte-identical, leave no partial or temporary file, and never lose the file
// it was moving. Once the filler is gone the same write works again.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fault/tiny_volume.h"
#include "platform/digest.h"
#include "platform/json_file.h"
#include "protection/alert_log.h"
#include "protection/realtime_protection.h"
#include "quarantine/quarantine_system.h"
#include "scan/virus_database.h"
#include "settings/security_settings.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
using testing::snapshot_changes;
using testing::TinyVolume;
using testing::tree_snapshot;
namespace fs = std::filesystem;

const char* const NO_SPACE = "No space left on device";
const TimePoint MOMENT = TimePoint(std::chrono::seconds(1714554187));
NowFn fixed_clock() {
  return [] { return MOMENT; };
}
constexpr std::size_t VOLUME_PAGES = 64;

// One run of a case: a sandbox with the tiny volume at "vol", and the engines the case
// builds. Files outside the volume live below "outside".
struct Scene {
  Sandbox box;
  TinyVolume volume{box / "vol", VOLUME_PAGES};
  fs::path data = volume / "home/.quillosecurity";
  std::unique_ptr<SecuritySettings> settings;
  std::unique_ptr<VirusDatabase> db;
  std::unique_ptr<QuarantineSystem> vault;
  std::unique_ptr<RealTimeProtection> protection;

  std::size_t page() const { return volume.page(); }
  fs::path outside(const fs::path& relative = {}) const { return box / "outside" / relative; }
};

std::string outcome(const OpResult& r, std::size_t records) {
  return std::string(r.success ? "true " : "false ") + r.message + " | records " +
         std::to_string(records);
}

std::string returned(bool ok) { return std::string("returned ") + (ok ? "true" : "false"); }

AlertRecord alert_of(const fs::path& file) {
  return {"alert", file.string(), "匹配病毒模式: worm",
          format_local_time(MOMENT, DISPLAY_TIME_FORMAT)};
}

// A protection.log whose last page is nearly full, so the next line needs a new page.
std::string nearly_a_page_of_alerts(const Scene& s) {
  const std::string line = alert_record_line(alert_of(s.outside("Downloads/old.exe")));
  const std::size_t goal = s.page() - 40;
  std::string log;
  while (log.size() + line.size() + 20 < goal) log += line;
  log += "{\"pad\": \"" + std::string(goal - log.size() - 12, 'a') + "\"}\n";
  return log;
}

void make_protection(Scene& s) {
  CaptureFd quiet;
  s.db = std::make_unique<VirusDatabase>(s.outside("db"));
  RealTimeProtectionOptions o;
  o.data_folder = s.data;
  o.now = fixed_clock();
  s.protection = std::make_unique<RealTimeProtection>(*s.db, o);
}

std::string trigger(Scene& s) {
  CaptureFd out;
  s.protection->trigger_alert(s.outside("Downloads/worm.exe"), "匹配病毒模式: worm");
  return out.finish() + "log " + testing::read_text(s.data / "protection.log");
}

// Said by the same engine once the line that failed can be written again.
const std::string LOG_WORKS_AGAIN = "✅ 警报日志已恢复写入，期间未写入 1 条\n";

std::string alert_said(const Scene& s) {
  return "⚠️ 实时防护警报: " + s.outside("Downloads/worm.exe").string() +
         " - 匹配病毒模式: worm\n";
}

std::string quarantine_b(Scene& s) {
  CaptureFd out;
  const OpResult r = s.vault->quarantine_file(s.volume / "home/下载/b.exe", "匹配病毒模式: worm");
  return out.finish() + outcome(r, s.vault->size());
}

std::string restored_flag(const QuarantineSystem& vault) {
  return vault.get_quarantine_info().files.at(0).restored ? " restored" : " quarantined";
}

const char* const BROKEN_SETTINGS = "{\"general\": {\"theme\": \"light\"";
const char* const BROKEN_INDEX = "[{\"original_path\": ";

std::string parse_error(const std::string& text) { return parse_json(text).error(); }

std::string corrupt_copy(const fs::path& file) {
  return file.string() + ".corrupt-" + format_local_time(MOMENT, FILE_STAMP_FORMAT);
}

// Bytes that differ from page to page, so a copy that lost or doubled a page shows.
std::string pages_of_bytes(const Scene& s, std::size_t pages) {
  std::string bytes;
  for (std::size_t i = 0; i < pages * s.page(); ++i)
    bytes.push_back(static_cast<char>(i * 7 + i / s.page()));
  return bytes;
}

struct DiskFullCase {
  const char* name;
  std::size_t room_pages;  // left free when the write comes
  // Builds the engine and the earlier files while the volume has room.
  std::function<void(Scene&)> before;
  // The write: what it printed and returned.
  std::function<std::string(Scene&)> write;
  // What the write must give on the full volume, and again once the filler is gone.
  std::function<std::string(const Scene&)> when_full;
  std::function<std::string(const Scene&)> with_room;
  // The changes the write makes on the volume when it succeeds apart from its save; none
  // when empty.
  std::function<std::string(const Scene&)> moved = {};
};

std::vector<DiskFullCase> cases() {
  return {
      {"settings_json", 2,
       [](Scene& s) {
         CaptureFd quiet;
         s.settings = std::make_unique<SecuritySettings>(s.data, fixed_clock());
         // Four pages of settings: the new file cannot fit into the two left.
         (void)s.settings->set("advanced", "proxy_server", std::string(3 * s.page(), 'p'));
       },
       [](Scene& s) {
         CaptureFd out;
         const bool ok = s.settings->set("general", "theme", "light").ok();
         return out.finish() + returned(ok) + " | theme " +
                s.settings->get("general", "theme").get<std::string>();
       },
       [](const Scene&) {
         return "❌ 保存设置失败: " + std::string(NO_SPACE) + "\nreturned false | theme light";
       },
       [](const Scene&) { return std::string("💾 设置已保存\nreturned true | theme light"); }},

      {"settings_json_broken_without_room_for_its_copy", 0,
       [](Scene& s) { s.box.write("vol/home/.quillosecurity/settings.json", BROKEN_SETTINGS); },
       [](Scene& s) {
         CaptureFd out;
         s.settings = std::make_unique<SecuritySettings>(s.data, fixed_clock());
         const bool ok = s.settings->set("general", "theme", "blue").ok();
         return out.finish() + returned(ok);
       },
       [](const Scene&) {
         return "❌ 加载设置失败: " + parse_error(BROKEN_SETTINGS) +
                "（无法备份原文件: " + NO_SPACE +
                "，原文件保持不变）\n❌ 保存设置失败: 无法加载的原设置文件无法备份 (" + NO_SPACE +
                ")，不覆盖它\nreturned false";
       },
       [](const Scene& s) {
         return "❌ 加载设置失败: " + parse_error(BROKEN_SETTINGS) +
                "（原文件已备份为: " + corrupt_copy(s.data / "settings.json") +
                "）\n💾 设置已保存\nreturned true";
       }},

      {"virus_db_json", 1,
       [](Scene& s) {
         // Three pages of digests: the new file cannot fit into the one left.
         Json db = {{"md5", Json::array()}, {"sha256", Json::array()}, {"patterns", {"worm"}}};
         for (int i = 0; i < 300; ++i) db["md5"].push_back(md5_hex(std::to_string(i)));
         s.box.write("vol/home/.quillosecurity/virus_db.json", dump_json(db));
         CaptureFd quiet;
         s.db = std::make_unique<VirusDatabase>(s.data, fixed_clock());
       },
       [](Scene& s) {
         CaptureFd out;
         const bool ok = s.db->save_database();
         return out.finish() + returned(ok);
       },
       [](const Scene&) {
         return "❌ 保存病毒库失败: " + std::string(NO_SPACE) + "\nreturned false";
       },
       [](const Scene&) { return std::string("returned true"); }},

      {"quarantine_json", 0,
       [](Scene& s) {
         CaptureFd quiet;
         s.vault = std::make_unique<QuarantineSystem>(s.data, fixed_clock());
         ASSERT_TRUE(
             s.vault->quarantine_file(s.box.write("vol/home/下载/a.exe", "first"), "t").success);
         s.box.write("vol/home/下载/b.exe", "second file");
       },
       quarantine_b,
       // The move is noted in the journal before it begins: without room nothing moves.
       [](const Scene&) { return "false 隔离失败: " + std::string(NO_SPACE) + " | records 1"; },
       [](const Scene&) { return std::string("true 已隔离: b.exe | records 2"); }},

      {"quarantine_json_broken_without_room_for_its_copy", 0,
       [](Scene& s) {
         s.box.write("vol/home/.quillosecurity/quarantine/quarantine.json", BROKEN_INDEX);
         s.box.write("vol/home/下载/b.exe", "second file");
       },
       [](Scene& s) {
         CaptureFd quiet;
         s.vault = std::make_unique<QuarantineSystem>(s.data, fixed_clock());
         return quiet.finish() + quarantine_b(s);
       },
       [](const Scene&) {
         const std::string refused = "原索引文件无法备份 (" + std::string(NO_SPACE) + ")，不覆盖它";
         return "❌ 加载隔离区数据库失败: " + parse_error(BROKEN_INDEX) +
                "（无法备份原文件: " + NO_SPACE + "，原文件保持不变）\nfalse 隔离失败: " + refused +
                " | records 0";
       },
       [](const Scene& s) {
         return "❌ 加载隔离区数据库失败: " + parse_error(BROKEN_INDEX) +
                "（原文件已备份为: " + corrupt_copy(s.data / "quarantine/quarantine.json") +
                "）\ntrue 已隔离: b.exe | records 1";
       },
       // The vault's lock file, made by the start the write begins with.
       [](const Scene&) { return std::string("+ home/.quillosecurity/quarantine.lock\n"); }},

      {"protection_log_line_across_a_page", 0,
       [](Scene& s) {
         make_protection(s);
         s.box.write("vol/home/.quillosecurity/protection.log", nearly_a_page_of_alerts(s));
       },
       trigger,
       [](const Scene& s) {
         return alert_said(s) + "❌ 触发警报失败: " + NO_SPACE + "\nlog " +
                nearly_a_page_of_alerts(s);
       },
       [](const Scene& s) {
         return alert_said(s) + LOG_WORKS_AGAIN + "log " + nearly_a_page_of_alerts(s) +
                alert_record_line(alert_of(s.outside("Downloads/worm.exe")));
       }},

      {"protection_log_first_line", 0,
       [](Scene& s) {
         make_protection(s);
         fs::create_directories(s.data);
       },
       trigger,
       [](const Scene& s) { return alert_said(s) + "❌ 触发警报失败: " + NO_SPACE + "\nlog "; },
       [](const Scene& s) {
         return alert_said(s) + LOG_WORKS_AGAIN + "log " +
                alert_record_line(alert_of(s.outside("Downloads/worm.exe")));
       }},

      {"quarantine_across_volumes", 2,
       [](Scene& s) {
         CaptureFd quiet;
         s.vault = std::make_unique<QuarantineSystem>(s.data, fixed_clock());
         ASSERT_TRUE(
             s.vault->quarantine_file(s.box.write("vol/home/下载/a.exe", "first"), "t").success);
         s.box.write("outside/下载/big.exe", pages_of_bytes(s, 6));
       },
       [](Scene& s) {
         CaptureFd out;
         const OpResult r =
             s.vault->quarantine_file(s.outside("下载/big.exe"), "匹配病毒模式: worm");
         return out.finish() + outcome(r, s.vault->size());
       },
       [](const Scene&) { return "false 隔离失败: " + std::string(NO_SPACE) + " | records 1"; },
       [](const Scene&) { return std::string("true 已隔离: big.exe | records 2"); }},

      {"restore_across_volumes", 2,
       [](Scene& s) {
         CaptureFd quiet;
         s.vault = std::make_unique<QuarantineSystem>(s.outside("data"), fixed_clock());
         const fs::path original = s.box.write("vol/home/下载/r.exe", pages_of_bytes(s, 6));
         ASSERT_TRUE(s.vault->quarantine_file(original, "t").success);
         ASSERT_FALSE(fs::exists(original));
       },
       [](Scene& s) {
         CaptureFd out;
         const OpResult r = s.vault->restore_file(0);
         return out.finish() + outcome(r, s.vault->size()) + restored_flag(*s.vault);
       },
       [](const Scene&) {
         return "false 恢复失败: " + std::string(NO_SPACE) + " | records 1 quarantined";
       },
       [](const Scene&) { return std::string("true 已恢复: r.exe | records 1 restored"); }},

      // The restore is noted in the journal before the file moves: without room for it the
      // file stays in the vault and the record stays as it was.
      {"restore_without_room_for_the_index", 0,
       [](Scene& s) {
         CaptureFd quiet;
         s.vault = std::make_unique<QuarantineSystem>(s.data, fixed_clock());
         ASSERT_TRUE(
             s.vault->quarantine_file(s.box.write("vol/home/下载/r.exe", "the user's file"), "t")
                 .success);
       },
       [](Scene& s) {
         CaptureFd out;
         const OpResult r = s.vault->restore_file(0);
         return out.finish() + outcome(r, s.vault->size()) + restored_flag(*s.vault);
       },
       [](const Scene&) {
         return "false 恢复失败: " + std::string(NO_SPACE) + " | records 1 quarantined";
       },
       [](const Scene&) { return std::string("true 已恢复: r.exe | records 1 restored"); }},
  };
}

void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class DiskFull : public ::testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFull, FailureIsReportedAndNothingIsLostOrLeftBehind) {
  const DiskFullCase& c = GetParam();
  Scene s;
  if (!s.volume.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << s.volume.why_not()
                 << "; needs CAP_SYS_ADMIN): the disk-full cases are not tried";
  }
  c.before(s);
  if (HasFatalFailure()) return;
  ASSERT_EQ(s.volume.fill(c.room_pages), c.room_pages * s.page());

  const auto volume_before = tree_snapshot(s.volume.path(), s.volume.filler());
  const auto outside_before = tree_snapshot(s.outside());
  EXPECT_EQ(c.write(s), c.when_full(s));
  EXPECT_EQ(snapshot_changes(volume_before, tree_snapshot(s.volume.path(), s.volume.filler())),
            c.moved ? c.moved(s) : "");
  EXPECT_EQ(snapshot_changes(outside_before, tree_snapshot(s.outside())), "");

  // The engine goes on: with room again, the same write works.
  s.volume.drain();
  EXPECT_EQ(c.write(s), c.with_room(s));
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, DiskFull, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillo
