// Protection keeps its verdicts between runs: a restart over unchanged files reads none, a
// file changed in place is read again whatever its modification time says, a spoilt cache
// is said and not trusted, and new hash lists are matched against the digests known.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "protection/realtime_protection.h"
#include "scan/virus_database.h"
#include "support/sandbox.h"
#include "support/waiting.h"

#ifndef _WIN32
#include <utime.h>
#endif

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::eventually;
using testing::Sandbox;
namespace fs = std::filesystem;

constexpr int FILES = 30;
constexpr const char* LISTED_MD5 = "179052c9c6165bf25917781fc5816993";  // of "EVIL"

class CachedVerdicts : public ::testing::Test {
 protected:
  CachedVerdicts() {
    for (int i = 0; i < FILES; ++i) box.write("watched/f" + std::to_string(i) + ".bin", "GOOD");
    // A list that names none of them, so that every file is read for its digest.
    box.write("data/signatures/list.hdb", "00000000000000000000000000000001:4:Test.None\n");
    CaptureFd quiet;
    db = std::make_unique<VirusDatabase>(box / "data");
  }
  // One run of protection from its start to the end of its first walk; the content reads.
  int run(std::string* said = nullptr) {
    RealTimeProtectionOptions o;
    o.watched_directories = {box / "watched"};
    o.data_folder = box / "data";
    o.verdict_cache_file = box / "cache/verdicts.bin";
    std::atomic<int> reads{0};
    o.on_content_read = [&reads](const fs::path&) { ++reads; };
    CaptureFd out;
    {
      RealTimeProtection p(*db, o);
      EXPECT_TRUE(p.start_monitoring().success);
      EXPECT_TRUE(eventually([&] { return p.cycles_completed() >= 1; }));
      detections = p.detection_count();
      tracked = p.tracked_keys();
      p.shutdown();  // writes the cache
    }
    if (said) *said = out.finish();
    return reads;
  }

  Sandbox box;
  std::unique_ptr<VirusDatabase> db;
  std::uint64_t detections = 0;
  std::size_t tracked = 0;  // files the walk remembered beside the cache
};

TEST_F(CachedVerdicts, ARestartOverUnchangedFilesReadsNone) {
  EXPECT_EQ(run(), FILES);
  ASSERT_TRUE(fs::exists(box / "cache/verdicts.bin"));
  // The cache holds them all: the walk need not remember them a second time.
  EXPECT_EQ(tracked, 0u);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(detections, 0u);
  EXPECT_EQ(tracked, 0u);
}

#ifndef _WIN32
TEST_F(CachedVerdicts, AFileRewrittenInPlaceWithItsTimeKeptIsReadAgain) {
  EXPECT_EQ(run(), FILES);
  // Same size, same modification time: only the change time tells.
  const fs::path file = box / "watched/f3.bin";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << "EVIL"; }
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  box.write("data/signatures/list.hdb", std::string(LISTED_MD5) + ":4:Test.Evil\n");
  CaptureFd quiet;
  ASSERT_TRUE(db->reload());
  // The new list is matched against the digests known: only the rewritten file is read.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(detections, 1u);
}
#endif

TEST_F(CachedVerdicts, ASpoiltCacheIsSaidAndNotTrusted) {
  EXPECT_EQ(run(), FILES);
  const fs::path cache = box / "cache/verdicts.bin";
  std::string bytes = testing::read_text(cache);
  ASSERT_GT(bytes.size(), 40u);
  bytes[30] = static_cast<char>(bytes[30] ^ 0x55);
  box.write("cache/verdicts.bin", bytes);
  std::string said;
  EXPECT_EQ(run(&said), FILES);
  EXPECT_NE(said.find("⚠️ 实时防护的判定缓存已损坏，已丢弃: "),
            std::string::npos)
      << said;
  EXPECT_EQ(run(), 0);  // written anew at the end of that run
}

TEST_F(CachedVerdicts, ANewListIsMatchedAgainstTheKnownDigestsWithoutReading) {
  EXPECT_EQ(run(), FILES);
  box.write("data/signatures/more.hdb", "00000000000000000000000000000002:4:Test.Other\n");
  CaptureFd quiet;
  ASSERT_TRUE(db->reload());
  EXPECT_EQ(run(), 0);
  // A list naming their content: every file is read again and found.
  box.write("data/signatures/evil.hdb", "45802158e78dd9584161629098018fe8:4:Test.Good\n");
  ASSERT_TRUE(db->reload());
  EXPECT_EQ(run(), FILES);
  EXPECT_EQ(detections, std::uint64_t(FILES));
}

// The verdicts are written every few minutes while protection runs (here every 50 ms), on a
// thread beside the one that takes the changes, which goes on judging meanwhile.
TEST_F(CachedVerdicts, TheVerdictsAreWrittenWhileProtectionRuns) {
  RealTimeProtectionOptions o;
  o.watched_directories = {box / "watched"};
  o.data_folder = box / "data";
  o.verdict_cache_file = box / "cache/verdicts.bin";
  o.verdict_cache_interval = std::chrono::milliseconds(50);
  CaptureFd out;
  RealTimeProtection p(*db, o);
  ASSERT_TRUE(p.start_monitoring().success);
  ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= 1; }));
  ASSERT_TRUE(eventually([&] { return fs::exists(box / "cache/verdicts.bin"); }));
  box.write("watched/late.bin", "EVIL");
  box.write("data/signatures/evil.hdb", std::string(LISTED_MD5) + ":4:Test.Evil\n");
  ASSERT_TRUE(db->reload());
  p.renew_signatures();
  EXPECT_TRUE(eventually([&] { return p.detection_count() >= 1; }));
  p.shutdown();
}

}  // namespace
}  // namespace quillo
