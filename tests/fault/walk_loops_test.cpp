// Trees that lead back into themselves: two symbolic links to a parent folder and, where the
// machine lets the test mount, a bind mount of a folder inside itself. Every engine that walks
// (scan, real-time protection, cleanup) ends and judges each file exactly once.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>

#include <condition_variable>
#include <map>
#include <mutex>

#include "cleanup/cleanup_system.h"
#include "protection/realtime_protection.h"
#include "scan/scan_engine.h"
#include "scan/virus_database.h"
#include "support/sandbox.h"
#include "support/waiting.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Well after the files of a test are made: their change and birth times, which a test
// cannot set back, are then older than every age a test gives.
const std::int64_t NOW = static_cast<std::int64_t>(std::time(nullptr)) + 1000 * 86400;

class WalkLoops : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    files = {box.write("tree/a/worm_1.exe", "1"), box.write("tree/a/b/worm_2.exe", "22"),
             box.write("tree/a/b/c/worm_3.exe", "333")};
    fs::create_directory_symlink("..", box / "tree/a/b/up_to_a");
    fs::create_directory_symlink("..", box / "tree/a/b/c/up_to_b");
    if (GetParam()) {
      fs::create_directory(box / "tree/a/b/loop");
      if (::mount((box / "tree/a").c_str(), (box / "tree/a/b/loop").c_str(), nullptr, MS_BIND,
                  nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here (needs CAP_SYS_ADMIN): the bind-mount loop "
                        "is not tried";
      }
      mounted = box / "tree/a/b/loop";
      ASSERT_TRUE(fs::exists(mounted / "b/c/worm_3.exe"));  // the loop is real
    }
    // Old enough for any cleanup limit.
    for (const fs::path& f : files) {
      const timespec times[2] = {{NOW - 100 * 86400, 0}, {NOW - 100 * 86400, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    }
    CaptureFd quiet;
    db = std::make_unique<VirusDatabase>(box / "data");
  }
  void TearDown() override {
    if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
  }

  Sandbox box;
  std::vector<fs::path> files;
  fs::path mounted;
  std::unique_ptr<VirusDatabase> db;
};

TEST_P(WalkLoops, ScanJudgesEachFileOnce) {
  ScanEngineOptions options;
  options.folders = testing::sandbox_folders(box);
  options.pause = 0ms;
  ScanEngine engine(*db, options);
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::pair<std::vector<ScanResultEntry>, ScanStats>> outcome;
  CaptureFd quiet;
  ASSERT_TRUE(engine
                  .custom_scan({box / "tree"},
                               [&](std::vector<ScanResultEntry> results, ScanStats stats) {
                                 std::lock_guard lock(mutex);
                                 outcome.emplace(std::move(results), stats);
                                 done.notify_all();
                               })
                  .success);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, 60s, [&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->second.files_scanned, 3);
  std::multiset<fs::path> flagged;
  for (const ScanResultEntry& r : outcome->first) flagged.insert(r.path);
  EXPECT_EQ(flagged, std::multiset<fs::path>(files.begin(), files.end()));
}

TEST_P(WalkLoops, ProtectionCycleJudgesEachFileOnce) {
  RealTimeProtectionOptions options;
  options.watched_directories = {box / "tree"};
  options.data_folder = box / "data";
  options.cycle_pause = 1ms;
  options.now = [] { return TimePoint(std::chrono::seconds(NOW)); };  // nothing re-checked
  RealTimeProtection protection(*db, options);
  CaptureFd quiet;
  ASSERT_TRUE(protection.start_monitoring().success);
  ASSERT_TRUE(testing::eventually([&] { return protection.cycles_completed() >= 3; }));
  protection.shutdown();
  std::multiset<fs::path> alerted;
  for (const ProtectionLogEntry& e : protection.newest_entries(100)) alerted.insert(e.path);
  EXPECT_EQ(alerted, std::multiset<fs::path>(files.begin(), files.end()));
}

TEST_P(WalkLoops, CleanupRemovesEachOldFileOnceAndKeepsTheLinks) {
  const CleanupSystem cleanup({{CLEANUP_TEMP, {box / "tree"}}},
                              Trash(box / "no_trash", box / "no_mounts", getuid()),
                              [] { return TimePoint(std::chrono::seconds(NOW)); });
  const Result<CleanupResult> result = cleanup.cleanup_temp_files();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().deleted, 3);
  EXPECT_EQ(result.value().failed, 0);
  EXPECT_EQ(result.value().space_freed, 6);
  for (const fs::path& f : files) EXPECT_FALSE(fs::exists(fs::symlink_status(f))) << f;
  // The links are young, so they stay, still pointing where they did.
  EXPECT_EQ(fs::read_symlink(box / "tree/a/b/up_to_a"), "..");
  EXPECT_EQ(fs::read_symlink(box / "tree/a/b/c/up_to_b"), "..");
}

INSTANTIATE_TEST_SUITE_P(LinksOnlyAndBindMount, WalkLoops, ::testing::Bool(), [](const auto& info) {
  return info.param ? "WithBindMount" : "LinksOnly";
});

}  // namespace
}  // namespace quillo
