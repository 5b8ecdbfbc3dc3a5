// The engines as an unprivileged user (nobody, in a forked child) on trees that really deny
// access: folders that cannot be listed or searched in a scan and in a cleanup, a data
// folder (and autostart folder) that cannot be written, and data files that cannot be read.
// Each says what went wrong in its own words, goes on with what it may do, leaves every
// file as it was and keeps working afterwards; nothing is thrown.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "cleanup/cleanup_system.h"
#include "fault/tiny_volume.h"
#include "protection/realtime_protection.h"
#include "quarantine/quarantine_system.h"
#include "scan/scan_engine.h"
#include "scan/virus_database.h"
#include "settings/security_settings.h"
#include "settings/startup_manager.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
using testing::snapshot_changes;
using testing::tree_snapshot;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const DENIED = "Permission denied";
const char* const NOT_PERMITTED = "Operation not permitted";
const char* const NO_NOBODY = "cannot run as an unprivileged user here (needs root to switch)";
constexpr uid_t NOBODY = 65534;

// What `work` returned when run as nobody, or what it threw, or that the child died;
// nullopt when this machine cannot switch users at all.
std::optional<std::string> as_nobody(const std::function<std::string()>& work) {
  static const bool can_switch =
      testing::run_as_nobody([] { return std::string("ok"); }) == std::optional<std::string>("ok");
  if (!can_switch) return std::nullopt;
  const std::optional<std::string> text = testing::run_as_nobody([&]() -> std::string {
    try {
      return work();
    } catch (const std::exception& e) {
      return std::string("threw: ") + e.what();
    }
  });
  return text ? *text : std::string("the child died");
}

void set_mode(const fs::path& path, mode_t mode) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A file that belongs to nobody, as the user's own files would.
fs::path nobody_file(const Sandbox& box, const fs::path& relative, const std::string& content) {
  const fs::path path = box.write(relative, content);
  EXPECT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);
  return path;
}

std::string outcome(const OpResult& r, std::size_t records) {
  return std::string(r.success ? "true " : "false ") + r.message + " | records " +
         std::to_string(records);
}

std::string flag(bool b) { return b ? "true" : "false"; }

// ---- Folders that cannot be listed, in a scan and in a cleanup ----

// The callback's results as "relative path: threat" lines, sorted, after a count line.
std::string scan_as_text(const fs::path& base, std::vector<ScanResultEntry> results,
                         const ScanStats& stats) {
  std::vector<std::string> lines;
  for (const ScanResultEntry& r : results) {
    lines.push_back(r.path.lexically_relative(base).string() + ": " + r.threat);
  }
  std::sort(lines.begin(), lines.end());
  std::string text = "scanned " + std::to_string(stats.files_scanned) + " threats " +
                     std::to_string(stats.threats_found) + "\n";
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST(DeniedScan, FoldersThatCannotBeListedAreSkippedAndEveryOtherFileIsScanned) {
  Sandbox box;
  set_mode(box.path(), 0755);
  std::unique_ptr<VirusDatabase> db;
  {
    CaptureFd quiet;
    db = std::make_unique<VirusDatabase>(box / "data");
  }
  box.write("tree/open/readme.txt", "hello");
  box.write("tree/open/worm.exe", "w");
  box.write("tree/sealed/virus.exe");  // the folder cannot be listed (mode 000)
  box.write("tree/sealed/deeper/trojan.exe");
  box.write("tree/listed_only/spyware.exe");  // listed but not searchable (mode 444)
  const fs::path locked = box.write("tree/trojan_locked.exe");  // cannot be read (mode 000)
  box.write("sealed_root/worm.exe");                            // a root that cannot be listed
  set_mode(box / "tree/sealed", 0);
  set_mode(box / "tree/listed_only", 0444);
  set_mode(locked, 0);
  set_mode(box / "sealed_root", 0);

  const std::optional<std::string> said = as_nobody([&] {
    ScanEngineOptions options;
    options.folders = testing::sandbox_folders(box);
    options.pause = 0ms;
    ScanEngine engine(*db, options);
    std::string text;
    CaptureFd out;
    // A second scan of the same engine shows that it goes on working.
    for (const std::vector<fs::path>& roots :
         {std::vector<fs::path>{box / "tree", box / "sealed_root"},
          std::vector<fs::path>{box / "tree/open"}}) {
      std::promise<std::string> done;
      const OpResult started =
          engine.custom_scan(roots, [&](std::vector<ScanResultEntry> results, ScanStats stats) {
            done.set_value(scan_as_text(box / "tree", std::move(results), stats));
          });
      if (!started.success) return "refused: " + started.message;
      text += done.get_future().get();
      while (engine.worker_running()) std::this_thread::sleep_for(1ms);
    }
    return out.finish() + text;
  });
  if (!said) GTEST_SKIP() << NO_NOBODY;
  // The file that cannot be read is judged by its name; the one that cannot even be
  // examined counts as scanned and is no threat; nothing is said about the folders.
  EXPECT_EQ(*said, "❌ 计算哈希失败 " + locked.string() + ": " + DENIED +
                       "\n"
                       "scanned 4 threats 2\n"
                       "open/worm.exe: 匹配病毒模式: worm\n"
                       "trojan_locked.exe: 匹配病毒模式: trojan\n"
                       "scanned 2 threats 1\n"
                       "open/worm.exe: 匹配病毒模式: worm\n");
}

// Well after the files of a test are made: their change and birth times, which a test
// cannot set back, are then older than every age a test gives.
const std::int64_t NOW = static_cast<std::int64_t>(std::time(nullptr)) + 1000 * 86400;
constexpr std::int64_t WEEK = 604800;

fs::path aged(const Sandbox& box, const fs::path& relative, std::int64_t age, std::size_t bytes) {
  const fs::path path = box.write(relative, std::string(bytes, 'x'));
  const timespec times[2] = {{NOW - age, 0}, {NOW - age, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  return path;
}

TEST(DeniedCleanup, FoldersThatCannotBeListedArePassedOverAndEveryOtherOldFileGoes) {
  Sandbox box;
  set_mode(box.path(), 0755);
  aged(box, "t/old.tmp", 2 * WEEK, 2048);
  const fs::path young = aged(box, "t/young.tmp", 3600, 10);
  aged(box, "t/open/old.log", 2 * WEEK, 1024);
  const std::vector<fs::path> sealed = {aged(box, "t/sealed/old.tmp", 2 * WEEK, 10),
                                        aged(box, "t/sealed/deeper/old.tmp", 2 * WEEK, 10),
                                        aged(box, "sealed_target/old.tmp", 2 * WEEK, 10)};
  const fs::path unexamined = aged(box, "t/listed_only/old.tmp", 2 * WEEK, 10);
  aged(box, "c/old.cache", 2 * WEEK, 100);
  for (const char* open : {"t", "t/open", "c"}) set_mode(box / open, 0777);
  set_mode(box / "t/sealed", 0);
  set_mode(box / "sealed_target", 0);
  set_mode(box / "t/listed_only", 0444);

  const std::optional<std::string> said = as_nobody([&] {
    const CleanupSystem cleanup({{CLEANUP_TEMP, {box / "t", box / "sealed_target"}},
                                 {CLEANUP_CACHE, {box / "c"}},
                                 {CLEANUP_LOGS, {}},
                                 {CLEANUP_RECYCLE_BIN, {}}},
                                Trash(box / "no_trash", box / "no_mounts", getuid()),
                                [] { return TimePoint(std::chrono::seconds(NOW)); });
    const FullCleanupResult full = cleanup.full_cleanup();
    std::string text = (full.success ? "ok\n" : "failed\n") + full.message + "\n";
    for (const auto& [key, record] : full.results) {
      if (!record) continue;
      text += key + " failed " + std::to_string(record->failed);
      for (const std::string& e : record->errors) text += " | " + e;
      text += "\n";
    }
    // The engine goes on: a second run finds nothing more to remove.
    const Result<CleanupResult> again = cleanup.cleanup_temp_files();
    return text + "again " + (again ? std::to_string(again.value().deleted) : again.error());
  });
  if (!said) GTEST_SKIP() << NO_NOBODY;
  EXPECT_EQ(*said,
            "ok\n临时文件: 删除2个文件，释放3KB\n缓存文件: 删除1个文件，释放0KB\n"
            "temp_files failed 1 | " +
                std::string(DENIED) + ": " + unexamined.string() +
                "\ncache_files failed 0\nagain 0");
  for (const fs::path& kept : sealed) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::exists(unexamined));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(box / "t/old.tmp"));
  EXPECT_FALSE(fs::exists(box / "c/old.cache"));
}

// ---- A data folder that cannot be written, data files that cannot be read, and an
// autostart folder that cannot be written ----

struct Scene {
  Scene() {
    set_mode(box.path(), 0755);
    CaptureFd quiet;
    db = std::make_unique<VirusDatabase>(box / "db");
    worm = box.write("files/worm.exe", "w");
    set_mode(box / "files", 0777);
  }
  Sandbox box;
  fs::path home = box / "home";
  fs::path data = home / ".quillosecurity";
  fs::path vault = data / "quarantine";
  std::unique_ptr<VirusDatabase> db;  // made as root, for verdicts and alerts
  fs::path worm;                      // a threat nobody may read
};

// Fills the data folder as root with a store of every kind and a quarantined file.
void fill_data_folder(Scene& s) {
  CaptureFd quiet;
  SecuritySettings settings(s.data);
  VirusDatabase db(s.data);
  QuarantineSystem vault(s.data);
  ASSERT_TRUE(vault.quarantine_file(s.box.write("files/r.exe", "root's file"), "t").success);
}

std::string quarantine_own_file(Scene& s) {
  CaptureFd out;
  QuarantineSystem vault(s.data);
  const OpResult r = vault.quarantine_file(s.box / "files/b.exe", "匹配病毒模式: worm");
  return out.finish() + outcome(r, vault.size());
}

std::string two_alerts(Scene& s) {
  RealTimeProtectionOptions o;
  o.data_folder = s.data;
  RealTimeProtection protection(*s.db, o);
  CaptureFd out;
  protection.trigger_alert(s.worm, "匹配病毒模式: worm");
  protection.trigger_alert(s.worm, "匹配病毒模式: worm");
  return out.finish();
}

// The second alert fails for the cause said already.
std::string alert_failed(const Scene& s, const std::string& error) {
  const std::string alert =
      "⚠️ 实时防护警报: " + s.worm.string() + " - 匹配病毒模式: worm\n";
  return alert + "❌ 触发警报失败: " + error + "\n" + alert;
}

std::string autostart_calls(Scene& s) {
  ::setenv("XDG_CONFIG_HOME", (s.box / "config").c_str(), 1);
  StartupManager manager(XdgAutostart(KnownFolders::from_environment().config_home / "autostart"),
                         [] { return std::string("/opt/quillo/bin/quillo"); });
  CaptureFd out;
  const OpResult added = manager.add_to_startup();
  const auto [present, data] = manager.is_in_startup();
  const OpResult removed = manager.remove_from_startup();
  return out.finish() + "add " + outcome(added, 0) + "\npresent " +
         (present ? *data : std::string("no")) + "\nremove " + outcome(removed, 0);
}

struct DeniedCase {
  const char* name;
  std::function<void(Scene&)> prepare;            // as root
  std::function<std::string(Scene&)> work;        // as nobody
  std::function<std::string(const Scene&)> said;  // what the work must give
};

void PrintTo(const DeniedCase& c, std::ostream* os) { *os << c.name; }

std::vector<DeniedCase> cases() {
  return {
      {"settings_save_into_a_read_only_data_folder",
       [](Scene& s) {
         fill_data_folder(s);
         set_mode(s.data, 0555);
       },
       [](Scene& s) {
         CaptureFd out;
         SecuritySettings settings(s.data);
         const bool set = settings.set("general", "theme", "light").ok();
         const std::string theme = settings.get("general", "theme").get<std::string>();
         const bool reset = settings.reset_to_default();
         return out.finish() + "set " + flag(set) + " theme " + theme + " | reset " + flag(reset) +
                " theme " + settings.get("general", "theme").get<std::string>();
       },
       [](const Scene& s) {
         return "✅ 设置已加载: " + (s.data / "settings.json").string() +
                "\n❌ 保存设置失败: " + DENIED + "\n❌ 保存设置失败: " + DENIED +
                "\nset false theme light | reset true theme dark";
       }},

      {"settings_first_run_in_a_read_only_home",
       [](Scene& s) {
         fs::create_directories(s.home);
         set_mode(s.home, 0555);
       },
       [](Scene& s) {
         CaptureFd out;
         SecuritySettings settings(s.data);
         return out.finish() + "theme " + settings.get("general", "theme").get<std::string>();
       },
       [](const Scene& s) {
         return "❌ 保存设置失败: " + std::string(DENIED) +
                "\n✅ 设置已加载: " + (s.data / "settings.json").string() + "\ntheme dark";
       }},

      {"signature_save_into_a_read_only_data_folder",
       [](Scene& s) {
         fs::create_directories(s.data);
         set_mode(s.data, 0555);
       },
       [](Scene& s) {
         CaptureFd out;
         VirusDatabase db(s.data);
         const CheckVerdict verdict = db.check_file(s.worm);
         return out.finish() + flag(verdict.is_threat) + " " + verdict.reason;
       },
       [](const Scene&) {
         return "❌ 保存病毒库失败: " + std::string(DENIED) + "\ntrue 匹配病毒模式: worm";
       }},

      {"vault_index_save_over_an_index_owned_by_root",
       // A shared vault folder (sticky, like /tmp): the user may put files into it but may
       // not replace the index that root wrote there.
       [](Scene& s) {
         CaptureFd quiet;
         QuarantineSystem vault(s.data);
         ASSERT_TRUE(vault.save_quarantine_db());
         set_mode(s.data, 01777);  // room for the journal of the move
         set_mode(s.vault, 01777);
         nobody_file(s.box, "files/b.exe", "the user's own file");
       },
       quarantine_own_file,
       [](const Scene&) {
         return "❌ 保存隔离区数据库失败: " + std::string(NOT_PERMITTED) +
                "\nfalse 隔离失败: " + NOT_PERMITTED + "（文件已放回原处） | records 0";
       }},

      {"vault_moves_in_a_read_only_vault_folder",
       [](Scene& s) {
         fill_data_folder(s);
         set_mode(s.vault, 0555);
         nobody_file(s.box, "files/b.exe", "the user's own file");
       },
       [](Scene& s) {
         CaptureFd out;
         QuarantineSystem vault(s.data);
         const std::string q =
             outcome(vault.quarantine_file(s.box / "files/b.exe", "t"), vault.size());
         const std::string r = outcome(vault.restore_file(0), vault.size());
         const std::string d = outcome(vault.delete_file(0), vault.size());
         return out.finish() + q + "\n" + r + "\n" + d;
       },
       [](const Scene&) {
         return "false 隔离失败: " + std::string(DENIED) +
                " | records 1\nfalse 恢复失败: " + DENIED +
                " | records 1\nfalse 删除失败: " + DENIED + " | records 1";
       }},

      {"alert_log_into_a_read_only_data_folder",
       [](Scene& s) {
         fs::create_directories(s.data);
         set_mode(s.data, 0555);
       },
       two_alerts, [](const Scene& s) { return alert_failed(s, DENIED); }},

      {"alert_log_owned_by_root",
       [](Scene& s) {
         s.box.write("home/.quillosecurity/protection.log", "{\"type\": \"alert\"}\n");
       },
       two_alerts, [](const Scene& s) { return alert_failed(s, DENIED); }},

      {"settings_file_that_cannot_be_read",
       [](Scene& s) {
         fill_data_folder(s);
         set_mode(s.data, 0777);
         set_mode(s.data / "settings.json", 0);
       },
       [](Scene& s) {
         CaptureFd out;
         SecuritySettings settings(s.data);
         const bool set = settings.set("general", "theme", "light").ok();
         return out.finish() + "set " + flag(set);
       },
       [](const Scene&) {
         return "❌ 加载设置失败: " + std::string(DENIED) + "（无法备份原文件: " + DENIED +
                "，原文件保持不变）\n❌ 保存设置失败: 无法加载的原设置文件无法备份 (" + DENIED +
                ")，不覆盖它\nset false";
       }},

      {"signature_file_that_cannot_be_read",
       [](Scene& s) {
         fill_data_folder(s);
         set_mode(s.data, 0777);
         set_mode(s.data / "virus_db.json", 0);
       },
       [](Scene& s) {
         CaptureFd out;
         VirusDatabase db(s.data);
         const CheckVerdict verdict = db.check_file(s.worm);
         return out.finish() + flag(verdict.is_threat) + " " + verdict.reason;
       },
       [](const Scene&) {
         return "❌ 加载病毒库失败: " + std::string(DENIED) + "（无法备份原文件: " + DENIED +
                "，原文件保持不变）\ntrue 匹配病毒模式: worm";
       }},

      {"vault_index_that_cannot_be_read",
       [](Scene& s) {
         fill_data_folder(s);
         set_mode(s.vault, 0777);
         set_mode(s.vault / "quarantine.json", 0);
         nobody_file(s.box, "files/b.exe", "the user's own file");
       },
       quarantine_own_file,
       [](const Scene&) {
         const std::string refused = "原索引文件无法备份 (" + std::string(DENIED) + ")，不覆盖它";
         // An index that must not be overwritten could not list the file: nothing moves.
         return "❌ 加载隔离区数据库失败: " + std::string(DENIED) + "（无法备份原文件: " + DENIED +
                "，原文件保持不变）\nfalse 隔离失败: " + refused + " | records 0";
       }},

      {"autostart_folder_that_cannot_be_made",
       [](Scene& s) { fs::create_directories(s.box / "config"); }, autostart_calls,
       [](const Scene&) {
         return "add false 需要管理员权限 | records 0\npresent no\n"
                "remove false 未找到自启动项 | records 0";
       }},

      {"autostart_folder_that_cannot_be_written",
       [](Scene& s) {
         s.box.write("config/autostart/QuilloSecurityGuard.desktop",
                     "[Desktop Entry]\nType=Application\nName=QuilloSecurityGuard\n"
                     "Exec=/old/quillo\n");
       },
       autostart_calls,
       [](const Scene&) {
         return "add false 需要管理员权限 | records 0\npresent /old/quillo\n"
                "remove false 移除失败: " +
                std::string(DENIED) + " | records 0";
       }},
  };
}

class Denied : public ::testing::TestWithParam<DeniedCase> {};

TEST_P(Denied, SaysSoKeepsEveryFileAndGoesOn) {
  const DeniedCase& c = GetParam();
  Scene s;
  c.prepare(s);
  if (HasFatalFailure()) return;
  const auto before = tree_snapshot(s.box.path());
  const std::optional<std::string> said = as_nobody([&] { return c.work(s); });
  if (!said) GTEST_SKIP() << NO_NOBODY;
  EXPECT_EQ(*said, c.said(s));
  EXPECT_EQ(snapshot_changes(before, tree_snapshot(s.box.path())), "");
}

INSTANTIATE_TEST_SUITE_P(DataAndAutostartFolders, Denied, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillo
