// What makes a file old enough for cleanup and what keeps it: times that extraction or a
// copy set back, a program that holds it open, and the system's own records in its log
// folder. And what a run says it removed.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <set>

#include "cleanup/cleanup_system.h"
#include "platform/native.h"
#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::no_trash;
using testing::Sandbox;
namespace fs = std::filesystem;

constexpr std::int64_t DAY = 86400;

std::int64_t real_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

NowFn clock_at(std::int64_t seconds) {
  return [seconds] { return TimePoint(std::chrono::seconds(seconds)); };
}

// A file whose access and modification times lie `age` seconds before `now`.
fs::path with_times(const Sandbox& box, const fs::path& relative, std::int64_t now,
                    std::int64_t age, const std::string& content = "x") {
  const fs::path path = box.write(relative, content);
  EXPECT_TRUE(testing::set_file_times(path, now - age, now - age)) << path;
  return path;
}

KeptFolders kept_of(const Sandbox& box) {
  return {box / "home", box / "home" / DATA_FOLDER_NAME, {}, {}};
}

CleanupSystem temp_engine(const Sandbox& box, NowFn now,
                          CleanupSystem::OpenFilesFn open = CleanupSystem::default_open_files) {
  return CleanupSystem({{CLEANUP_TEMP, {box / "t"}}}, no_trash(box), std::move(now), kept_of(box),
                       {}, std::move(open));
}

TEST(CleanupAge, EveryTimeTheFileKeepsMustBeOld) {
  constexpr double NOW = 1000 * DAY;
  constexpr double LIMIT = 7 * DAY;
  constexpr double OLD = NOW - 8 * DAY;
  constexpr double NEW = NOW - 60;
  struct Case {
    const char* what;
    EntryKind kind;
    double modified, accessed, changed, born;
    bool old;
  };
  const Case cases[] = {
      {"all old", EntryKind::regular, OLD, OLD, OLD, OLD, true},
      {"no birth time kept", EntryKind::regular, OLD, OLD, OLD, 0, true},
      {"written lately", EntryKind::regular, NEW, OLD, OLD, OLD, false},
      {"read lately", EntryKind::regular, OLD, NEW, OLD, OLD, false},
      {"extracted lately (change time)", EntryKind::regular, OLD, OLD, NEW, OLD, false},
      {"made lately (birth time)", EntryKind::regular, OLD, OLD, OLD, NEW, false},
      {"exactly at the limit", EntryKind::regular, OLD, OLD, NOW - LIMIT, OLD, false},
      {"a link read lately", EntryKind::symlink, OLD, NEW, OLD, OLD, true},
      {"a link made lately", EntryKind::symlink, OLD, OLD, NEW, OLD, false},
  };
  for (const Case& c : cases) {
    EntryInfo file;
    file.kind = c.kind;
    file.modified = c.modified;
    file.accessed = c.accessed;
    file.changed = c.changed;
    file.born = c.born;
    EXPECT_EQ(is_old_file(file, NOW, LIMIT), c.old) << c.what;
  }
}

// As tar -x, unzip and cp -p leave them: old times on files that came a moment ago.
TEST(CleanupAge, FilesThatCameLatelyStayWhateverTimesTheyCarry) {
  Sandbox box;
  const std::int64_t now = real_now();
  const fs::path extracted = with_times(box, "t/setup/extracted.dll", now, 10 * DAY);
  Result<CleanupResult> result = temp_engine(box, clock_at(now + 60)).cleanup_temp_files();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().deleted, 0);
  EXPECT_EQ(result.value().failed, 0);
  EXPECT_TRUE(fs::exists(extracted));

  // Once it has been here as long as the limit too, it goes.
  const std::int64_t later = now + 8 * DAY;
  ASSERT_TRUE(testing::set_file_times(extracted, later - 18 * DAY, later - 18 * DAY));
  result = temp_engine(box, clock_at(later)).cleanup_temp_files();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().deleted, 1);
  EXPECT_FALSE(fs::exists(extracted));
}

// A file that a program has open stays, counted as in use and not as a failure, whether the
// look at the processes finds it (Linux) or the removal would (Windows: no sharing).
TEST(CleanupAge, OldFilesThatAProgramHoldsOpenStayAndAreCountedInUse) {
  Sandbox box;
  const std::int64_t later = real_now() + 30 * DAY;
  const fs::path held = with_times(box, "t/held.log", later, 20 * DAY, "held");
  const fs::path old = with_times(box, "t/old.log", later, 20 * DAY, "old!!");
  {
    std::ifstream holding(held);  // this test is the program that holds it
    ASSERT_TRUE(holding.is_open());
    const Result<CleanupResult> result = temp_engine(box, clock_at(later)).cleanup_temp_files();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().deleted, 1);
    EXPECT_EQ(result.value().in_use, 1);
    EXPECT_EQ(result.value().failed, 0);
    EXPECT_TRUE(result.value().errors.empty());
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(old));
  }
  // The look at the processes is made once per run, and its answer is all that counts.
  int looks = 0;
  const Result<EntryInfo> id = entry_info(held, false);
  ASSERT_TRUE(id);
  const CleanupSystem told = temp_engine(box, clock_at(later), [&] {
    ++looks;
    return OpenFiles({id.value().id});
  });
  with_times(box, "t/another.log", later, 20 * DAY);
  const Result<CleanupResult> result = told.cleanup_temp_files();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(looks, 1);
  EXPECT_EQ(result.value().in_use, 1);
  EXPECT_EQ(result.value().deleted, 1);
  EXPECT_TRUE(fs::exists(held));
}

// In the system's log folder only rotated copies go, and never the login records, the
// journal or the package managers' logs; the user's own log folder keeps the age rule.
TEST(CleanupAge, TheSystemLogFolderLosesOnlyRotatedCopiesOfOrdinaryLogs) {
  Sandbox box;
  const std::int64_t later = real_now() + 60 * DAY;
  struct Case {
    const char* file;
    bool kept;
  };
  const Case cases[] = {
      {"var_log/syslog", true},
      {"var_log/auth.log", true},
      {"var_log/syslog.1", false},
      {"var_log/kern.log.2.gz", false},
      {"var_log/messages.xz", false},
      {"var_log/Xorg.0.log.old", false},
      {"var_log/cups/access_log.9", false},
      {"var_log/syslog.10", true},
      {"var_log/wtmp", true},
      {"var_log/wtmp.1", true},
      {"var_log/btmp", true},
      {"var_log/btmp.1.gz", true},
      {"var_log/lastlog", true},
      {"var_log/faillog", true},
      {"var_log/journal/4f2e/system.journal", true},
      {"var_log/journal/4f2e/system@0005f1-2a.journal~", true},
      {"var_log/journal/4f2e/user-1000@x.journal.old", true},
      {"var_log/apt/history.log", true},
      {"var_log/apt/history.log.1.gz", true},
      {"var_log/apt/term.log.2.gz", true},
      {"var_log/dpkg.log", true},
      {"var_log/dpkg.log.1", true},
      {"var_log/dpkg.log.3.gz", true},
      {"var_log/alternatives.log.1", true},
      {"var_log/installer/syslog.1", true},
      {"var_log/dnf.librepo.log.1", true},
      {"var_log/pacman.log.old", true},
      {"home/.local/share/xorg/Xorg.0.log", false},
      {"home/.local/share/xorg/Xorg.1.log.old", false},
  };
  for (const Case& c : cases) with_times(box, c.file, later, 30 * DAY);
  const KnownFolders folders = testing::sandbox_folders(box);
  const CleanupSystem cleanup(CleanupSystem::default_targets(folders), no_trash(box),
                              clock_at(later), KeptFolders::of(folders));
  const Result<CleanupResult> result = cleanup.cleanup_logs();
  ASSERT_TRUE(result) << result.error();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(box / c.file), c.kept) << c.file;
  EXPECT_EQ(result.value().failed, 0);
}

// Each removed file with its size, in the order removed, for the log and the page.
TEST(CleanupAge, ARunNamesTheFilesItRemovedWithTheirSizes) {
  Sandbox box;
  const std::int64_t later = real_now() + 30 * DAY;
  const fs::path a = with_times(box, "t/a.tmp", later, 20 * DAY, "12345");
  const fs::path b = with_times(box, "t/sub/b.tmp", later, 20 * DAY, std::string(600, 'b'));
  with_times(box, "t/young.tmp", later, DAY);
  const Result<CleanupResult> result = temp_engine(box, clock_at(later)).cleanup_temp_files();
  ASSERT_TRUE(result) << result.error();
  std::set<std::pair<fs::path, std::int64_t>> named;
  for (const RemovedFile& file : result.value().removed) named.insert({file.path, file.bytes});
  EXPECT_EQ(named, (std::set<std::pair<fs::path, std::int64_t>>{{a, 5}, {b, 600}}));
  EXPECT_EQ(result.value().removed.size(), 2u);
  EXPECT_EQ(run_record(CLEANUP_TEMP, result.value()).removed, result.value().removed);
}

}  // namespace
}  // namespace quillo
