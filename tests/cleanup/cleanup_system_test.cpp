/*
 * Runs the cleanup engine and the emptying of the trash on files in a sandbox, and checks what
 * goes, what stays and what is reported. aged() writes a file of known size and age, engine()
 * builds a CleanupSystem around the given targets, and the tests compare its counts and messages
 * with what is left on disk. Ages count from NOW, so the clock given to the engine and the times
 * set on files must use the same constant. The trash tests hand Trash a folder and a mount table
 * inside the sandbox. Where a removal has to fail, the run goes without root rights, since
 * permissions do not stop root.
 */
#include "cleanup/cleanup_system.h"

#include <gtest/gtest.h>

#include <ctime>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/native.h"
#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::no_trash;
using testing::Sandbox;
namespace fs = std::filesystem;

// Well after the files of a test are made: their change and birth times, which a test
// cannot set back, are then older than every age a test gives.
const std::int64_t NOW = static_cast<std::int64_t>(std::time(nullptr)) + 1000 * 86400;
// Seven days in seconds (7 * 86400). It is also the limit a cleanup uses when called without a
// number of days, which the boundary test below relies on.
constexpr std::int64_t WEEK = 604800;

NowFn fixed_clock() {
  // Gives the same moment on every call, so a file exactly at the limit cannot slip past it while
  // a test runs.
  return [] { return TimePoint(std::chrono::seconds(NOW)); };
}

// Writes a file of `bytes` bytes last modified `age` seconds before NOW.
fs::path aged(const Sandbox& box, const fs::path& relative, std::int64_t age,
              std::size_t bytes = 1) {
  // The content is exactly `bytes` long, so a test can predict the freed space by adding up sizes.
  const fs::path path = box.write(relative, std::string(bytes, 'x'));
  // Read and write times are set together, because a recent read alone would keep the file. EXPECT
  // is used because gtest's ASSERT macros cannot stand in a function that returns a value.
  EXPECT_TRUE(testing::set_file_times(path, NOW - age, NOW - age)) << path;
  return path;
}

// Logs and the recycle bin are listed but have no targets, so only the temp and cache lists can
// lead to a removal.
CleanupSystem engine(const Sandbox& box, std::vector<fs::path> temp_targets,
                     std::vector<fs::path> cache_targets = {}) {
  return CleanupSystem({{CLEANUP_TEMP, std::move(temp_targets)},
                        {CLEANUP_CACHE, std::move(cache_targets)},
                        {CLEANUP_LOGS, {}},
                        {CLEANUP_RECYCLE_BIN, {}}},
                       no_trash(box), fixed_clock());
}

TEST(CleanupSystem, RemovesOnlyFilesStrictlyOlderThanTheLimitAndKeepsFolders) {
  Sandbox box;
  aged(box, "t/old.log", WEEK + 1, 600);
  aged(box, "t/deep/er/older.bin", 10 * WEEK, 100);
  // Age 604800 equals the limit and is not older than it, so the file stays, while old.log at
  // 604801 goes.
  const fs::path boundary = aged(box, "t/boundary.log", WEEK);
  const fs::path young = aged(box, "t/young.log", 10);
  box.make_folder("t/empty");
  const CleanupSystem cleanup = engine(box, {box / "t"});

  Result<CleanupResult> result = cleanup.cleanup_temp_files();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result.value().success);
  EXPECT_EQ(result.value().deleted, 2);
  // 600 bytes of old.log and 100 of older.bin; the two kept files add nothing.
  EXPECT_EQ(result.value().space_freed, 700);
  EXPECT_EQ(result.value().failed, 0);
  EXPECT_TRUE(result.value().errors.empty());
  EXPECT_TRUE(fs::exists(boundary));
  EXPECT_TRUE(fs::exists(young));
  // This folder has just lost its only file and still stays: a cleanup takes files, not the
  // folders they leave empty.
  EXPECT_TRUE(fs::is_directory(box / "t/deep/er"));
  EXPECT_TRUE(fs::is_directory(box / "t/empty"));

  // A shorter limit from the page's day box. (Wine renews a file's access time whenever it
  // opens the file, as the first run did to look at it: the file is aged again.)
  ASSERT_TRUE(testing::set_file_times(boundary, NOW - WEEK, NOW - WEEK));
  // One day is 86400 seconds: the boundary file at 604800 is now too old, the young one at 10 is
  // not.
  result = cleanup.cleanup_temp_files(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().deleted, 1);
  EXPECT_FALSE(fs::exists(boundary));
  EXPECT_TRUE(fs::exists(young));
}

TEST(CleanupSystem, TheDisplayLocksAndSessionFoldersOfTheTempFolderStay) {
  Sandbox box;
  struct Case {
    const char* file;
    bool kept;
  };
  // Each false case misses a kept name by one detail: no display number, a letter in place of it,
  // something after "-lock", a longer folder name, or a place one folder further down.
  const Case cases[] = {
      {"t/.X0-lock", true},
      {"t/.X1024-lock", true},
      {"t/.X11-unix/X0", true},
      {"t/.ICE-unix/2088", true},
      {"t/.XIM-unix/old", true},
      {"t/.font-unix/fs7100", true},
      {"t/systemd-private-4f2e-colord.service-x1/tmp/f", true},
      // Only the names the session uses, and only at the top of the target.
      {"t/.X-lock", false},
      {"t/.Xa-lock", false},
      {"t/.X0-lock.bak", false},
      {"t/sub/.X0-lock", false},
      {"t/sub/.X11-unix/X0", false},
      {"t/.X11-unixes/X0", false},
  };
  // Eight days is 691200 seconds, past the default limit of 604800, so whatever stays does so for
  // its name and not its age.
  for (const Case& c : cases) aged(box, c.file, 8 * 86400);
  const Result<CleanupResult> result = engine(box, {box / "t"}).cleanup_temp_files();
  ASSERT_TRUE(result) << result.error();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(box / c.file), c.kept) << c.file;
}

TEST(CleanupSystem, TargetsThatAreMissingFilesOrLinksAndLinksInsideNeverLeadOutside) {
  Sandbox box;
  // The files outside are ten weeks old, so a cleanup that followed any of the links would remove
  // them and the checks at the end would fail.
  const fs::path outside_file = aged(box, "outside/keep.txt", 10 * WEEK, 50);
  aged(box, "outside/folder/keep_too.txt", 10 * WEEK);
  QUILLO_NEEDS_SYMLINKS(box.path());
  const fs::path file_target = aged(box, "file_target.tmp", 5, 30);  // young, still goes
  aged(box, "t/x.tmp", 10 * WEEK, 7);
  box.make_folder("t");
  fs::create_symlink(outside_file, box / "t/link_to_file");
  // This link is given no times, but it was made about 1000 days before NOW, so youth is not what
  // keeps it: a link to a folder inside a target stays at any age.
  fs::create_symlink(box / "outside/folder", box / "t/link_to_folder");
  ASSERT_TRUE(testing::set_file_times(box / "t/link_to_file", NOW - 10 * WEEK, NOW - 10 * WEEK));
  fs::create_symlink(box / "outside", box / "target_link_to_folder");
  fs::create_symlink(outside_file, box / "target_link_to_file");

  const CleanupSystem cleanup =
      engine(box, {"", box / "missing", file_target, box / "t", box / "target_link_to_folder",
                   box / "target_link_to_file"});
  const Result<CleanupResult> result = cleanup.cleanup_temp_files();
  ASSERT_TRUE(result) << result.error();
  // The file target, x.tmp, the old link inside and the link target (each as a link).
  EXPECT_EQ(result.value().deleted, 4);
  // A missing target and a target that links to a folder are passed over without counting as
  // failures.
  EXPECT_EQ(result.value().failed, 0);
  EXPECT_FALSE(fs::exists(file_target));
  // symlink_status looks at the link itself. Plain exists() follows it, and would also say false
  // if the link stayed and the file behind it had gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(box / "t/link_to_file")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(box / "target_link_to_file")));
  EXPECT_TRUE(fs::exists(fs::symlink_status(box / "t/link_to_folder")));
  EXPECT_TRUE(fs::exists(outside_file));
  EXPECT_TRUE(fs::exists(box / "outside/folder/keep_too.txt"));
}

// An unknown category gives the same empty success as a known one without targets, so success does
// not show that the key exists.
TEST(CleanupSystem, CategoriesWithoutTargetsSucceedWithNothing) {
  Sandbox box;
  const CleanupSystem cleanup = engine(box, {});
  for (const char* category : {"recycle_bin", "no_such_category", "temp_files"}) {
    const Result<CleanupResult> result = cleanup.cleanup_category(category);
    ASSERT_TRUE(result) << category;
    EXPECT_EQ(result.value().deleted, 0) << category;
    EXPECT_EQ(result.value().failed, 0) << category;
    EXPECT_EQ(result.value().space_freed, 0) << category;
    EXPECT_TRUE(result.value().errors.empty()) << category;
  }
}

// The same folder twice (TEMP equal to /tmp): a removed file counts once, a file that
// cannot be removed counts on each pass.
TEST(CleanupSystem, FolderMetTwiceCountsAnUnremovableFileTwice) {
  QUILLO_LINUX_ONLY("a folder that refuses removal needs POSIX permissions");
  Sandbox box;
  // The unprivileged user of the root branch must be able to pass through the sandbox folder to
  // reach "t".
  fs::permissions(box.path(), fs::perms(0755));
  aged(box, "t/gone.tmp", 2 * WEEK, 10);
  aged(box, "t/locked/stuck.tmp", 2 * WEEK, 10);
  // Folds counts and errors into one string, the form in which run_as_nobody hands the outcome
  // back, so both branches end in the same comparison.
  const auto run = [&] {
    const CleanupSystem cleanup = engine(box, {box / "t", box / "t"});
    const Result<CleanupResult> r = cleanup.cleanup_temp_files();
    if (!r) return "failure " + r.error();
    std::string text = std::to_string(r.value().deleted) + " " + std::to_string(r.value().failed);
    for (const std::string& e : r.value().errors) text += "\n" + e;
    return text;
  };
  std::string text;
  if (testing::running_as_root()) {
    // Root may remove anything: the run goes as an unprivileged user, who may remove
    // gone.tmp from its folder but nothing from the folder "locked".
    fs::permissions(box / "t", fs::perms(0777));
    const auto as_nobody = testing::run_as_nobody(run);
    if (!as_nobody) GTEST_SKIP() << "cannot run as an unprivileged user here";
    text = *as_nobody;
  } else {
    // Removing a file needs write permission on its folder, not on the file: with 0555 stuck.tmp
    // can be found but not removed.
    fs::permissions(box / "t/locked", fs::perms(0555));
    text = run();
    fs::permissions(box / "t/locked", fs::perms(0755));
  }
  const std::string stuck = (box / "t/locked/stuck.tmp").string();
  // gone.tmp is deleted on the first pass and no longer there on the second, giving 1; stuck.tmp
  // fails on both, giving 2 and its error line twice.
  EXPECT_EQ(text, "1 2\nPermission denied: " + stuck + "\nPermission denied: " + stuck);
  EXPECT_TRUE(fs::exists(stuck));
}

TEST(CleanupSystem, FullCleanupReportsBothCategoriesAndRoundsTheTotalsDown) {
  Sandbox box;
  aged(box, "t/a.tmp", 2 * WEEK, 600);
  aged(box, "c/b.cache", 2 * WEEK, 1023);
  const CleanupSystem cleanup = engine(box, {box / "t"}, {box / "c"});
  const FullCleanupResult full = cleanup.full_cleanup();
  EXPECT_TRUE(full.success);
  // 600 and 1023 bytes both lie below 1024, so each shows as 0KB, while the results below keep the
  // exact bytes.
  EXPECT_EQ(full.message, "临时文件: 删除1个文件，释放0KB\n缓存文件: 删除1个文件，释放0KB");
  ASSERT_EQ(full.results.size(), 4u);
  const char* keys[] = {"temp_files", "cache_files", "log_files", "recycle_bin"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(full.results[i].first, keys[i]);
  ASSERT_TRUE(full.results[0].second && full.results[1].second);
  EXPECT_EQ(full.results[0].second->space_freed, 600);
  EXPECT_EQ(full.results[1].second->space_freed, 1023);
  // Logs and the recycle bin keep their place in the list but hold no result: a full cleanup runs
  // the temp and cache categories only.
  EXPECT_FALSE(full.results[2].second);
  EXPECT_FALSE(full.results[3].second);
}

TEST(CleanupSystem, FailedTempRunStillRunsTheCache) {
  Sandbox box;
  aged(box, "c/b.cache", 2 * WEEK, 10);
  // The first reading of the clock (the start of the temp run) fails.
  auto calls = std::make_shared<int>(0);
  // The counter sits behind a shared_ptr, so copies of the clock function still count together.
  CleanupSystem cleanup({{CLEANUP_TEMP, {box / "t"}}, {CLEANUP_CACHE, {box / "c"}}}, no_trash(box),
                        [calls] {
                          if ((*calls)++ == 0) throw std::runtime_error("时钟不可用");
                          return TimePoint(std::chrono::seconds(NOW));
                        });
  const FullCleanupResult full = cleanup.full_cleanup();
  EXPECT_FALSE(full.success);
  EXPECT_EQ(full.message, "临时文件清理失败: 时钟不可用\n缓存文件: 删除1个文件，释放0KB");
  // An exception from the clock becomes a failure of its own category: no result here and its text
  // in the message, while the cache run goes on.
  EXPECT_FALSE(full.results[0].second);
  ASSERT_TRUE(full.results[1].second);
  EXPECT_EQ(full.results[1].second->deleted, 1);
}

#ifdef _WIN32
TEST(CleanupSystem, DefaultTargetsFollowTheFolders) {
  // A user's name that the ANSI code page cannot spell.
  const fs::path home = utf8_path("D:\\用户");
  KnownFolders folders = KnownFolders::under_home(home, "D:\\用户\\临时");
  const CleanupTargets targets = CleanupSystem::default_targets(folders);
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0].second,
            (std::vector<fs::path>{home / utf8_path("临时"), home / "AppData\\Local\\Temp",
                                   folders.system_temp}));
  EXPECT_EQ(targets[1].second, folders.browser_caches);
  EXPECT_EQ(targets[2].second, folders.log_folders);
  EXPECT_TRUE(targets[3].second.empty());
}
#else
TEST(CleanupSystem, DefaultTargetsFollowTheFolders) {
  KnownFolders folders = KnownFolders::under_home("/home/u", "/home/u/tmp_env");
  const CleanupTargets targets = CleanupSystem::default_targets(folders);
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0].second, (std::vector<fs::path>{"/home/u/tmp_env", "/tmp", "/var/tmp"}));
  EXPECT_EQ(targets[1].second, (std::vector<fs::path>{"/home/u/.cache/chromium/Default/Cache",
                                                      "/home/u/.cache/google-chrome/Default/Cache",
                                                      "/home/u/.cache/mozilla/firefox"}));
  EXPECT_EQ(targets[2].second, (std::vector<fs::path>{"/var/log", "/home/u/.local/share/xorg"}));
  // The recycle bin has no folder targets because cleanup_recycle_bin empties it through Trash.
  EXPECT_TRUE(targets[3].second.empty());
  folders.temp = "";
  EXPECT_EQ(CleanupSystem::default_targets(folders)[0].second.front(), fs::path());
}
#endif

#ifdef _WIN32
// The trash tests keep their names on Windows, so both platforms list the same tests.
TEST(Trash, EmptiesWhatARealClientTrashedAndTouchesNothingElse) {
  QUILLO_LINUX_ONLY("the freedesktop trash; the recycle bin has tests of its own");
}
TEST(Trash, SomethingThatCannotBeRemovedIsReported) {
  QUILLO_LINUX_ONLY("the freedesktop trash and POSIX permissions");
}
#else
// Names of everything below a folder, relative to it.
std::set<std::string> tree_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    names.insert(it->path().lexically_relative(folder).string());
  }
  return names;
}

TEST(Trash, EmptiesWhatARealClientTrashedAndTouchesNothingElse) {
  if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
  Sandbox box;
  const fs::path data_home = box / "data";
  box.make_folder("data");
  const fs::path kept = box.write("elsewhere/kept.txt", "mine");
  box.write("victims/a.txt");
  box.write("victims/dir/sub/b.txt");
  // Emptying the trash must remove these links as links; the checks at the end look at the file
  // and folder they point to.
  fs::create_symlink(kept, box / "victims/dir/link_to_kept");
  fs::create_symlink(box / "elsewhere", box / "victims/dir/link_to_elsewhere");
  // HOME and XDG_DATA_HOME are set for this one command, so gio puts the files into the sandbox's
  // trash and not the user's own.
  const std::string command =
      "HOME='" + box.path().string() + "' XDG_DATA_HOME='" + data_home.string() + "' gio trash '" +
      (box / "victims/a.txt").string() + "' '" + (box / "victims/dir").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // One info file for each trashed item: "dir" counts once, whatever it holds.
  ASSERT_EQ(tree_of(data_home / "Trash/info"),
            (std::set<std::string>{"a.txt.trashinfo", "dir.trashinfo"}));

  // A mount whose shared trash is right, one whose shared trash lacks the sticky bit.
  const std::string uid = std::to_string(getuid());
  box.write("mnt/.Trash/" + uid + "/files/x.txt");
  box.write("mnt/.Trash/" + uid + "/info/x.txt.trashinfo");
  // Set after the writes, which create the folder. The leading 1 is the sticky bit, without which
  // a shared trash is passed over, as "loose" shows.
  fs::permissions(box / "mnt/.Trash", fs::perms(01777));
  box.write("mnt/.Trash-" + uid + "/files/y/z.txt");
  box.write("mnt/.Trash-" + uid + "/directorysizes");
  box.write("loose/.Trash/" + uid + "/files/stays.txt");
  fs::permissions(box / "loose/.Trash", fs::perms(0777));
  // Lines in the layout of /proc/mounts: device, mount point, type, options and two numbers.
  box.write("mounts", "/dev/x " + (box / "mnt").string() + " ext4 rw 0 0\n/dev/y " +
                          (box / "loose").string() + " ext4 rw 0 0\nproc /proc proc rw 0 0\n");
  const Trash trash(data_home / "Trash", box / "mounts", getuid());
  // The home trash comes first, then for a mount its shared trash before the user's own; nothing
  // below "loose" is listed.
  EXPECT_EQ(trash.trash_folders(),
            (std::vector<fs::path>{data_home / "Trash", box / ("mnt/.Trash/" + uid),
                                   box / ("mnt/.Trash-" + uid)}));

  const CleanupSystem cleanup({}, trash, fixed_clock());
  EXPECT_EQ(cleanup.cleanup_recycle_bin(), (OpResult{true, "回收站已清空"}));
  // The "files" and "info" folders stay, emptied of both the trashed items and their info files.
  EXPECT_EQ(tree_of(data_home / "Trash"), (std::set<std::string>{"files", "info"}));
  EXPECT_EQ(tree_of(box / ("mnt/.Trash/" + uid)), (std::set<std::string>{"files", "info"}));
  // directorysizes goes as well, and an "info" folder that was not there is not created.
  EXPECT_EQ(tree_of(box / ("mnt/.Trash-" + uid)), (std::set<std::string>{"files"}));
  EXPECT_TRUE(fs::exists(box / ("loose/.Trash/" + uid + "/files/stays.txt")));
  EXPECT_EQ(testing::read_text(kept), "mine");
  EXPECT_TRUE(fs::is_directory(box / "elsewhere"));
}

TEST(Trash, SomethingThatCannotBeRemovedIsReported) {
  Sandbox box;
  fs::permissions(box.path(), fs::perms(0755));
  box.make_folder("share");
  fs::permissions(box / "share", fs::perms(0777));
  // The trash is built inside the run so that it belongs to the user the run goes as; only the
  // owner or root may change a folder's permissions.
  const auto run = [&]() -> std::string {
    const fs::path trash_folder = box / "share/Trash";
    fs::create_directories(trash_folder / "files/locked");
    fs::create_directories(trash_folder / "info");
    std::ofstream(trash_folder / "files/locked/f.txt") << "x";
    fs::permissions(trash_folder / "files/locked", fs::perms(0555));
    // The mount table does not exist, which leaves the given trash folder as the only one to
    // empty.
    const CleanupSystem cleanup({}, Trash(trash_folder, box / "no_mounts", getuid()),
                                fixed_clock());
    const OpResult result = cleanup.cleanup_recycle_bin();
    // Gives write permission back, so that the folder's content can be removed afterwards.
    fs::permissions(trash_folder / "files/locked", fs::perms(0755));
    return (result.success ? "ok " : "failed ") + result.message;
  };
  std::string text;
  if (geteuid() == 0) {
    const auto as_nobody = testing::run_as_nobody(run);
    if (!as_nobody) GTEST_SKIP() << "cannot run as an unprivileged user here";
    text = *as_nobody;
  } else {
    text = run();
  }
  // The message names the file that could not be removed, not the locked folder that caused it.
  EXPECT_EQ(text, "failed 清空回收站失败: Permission denied: " +
                      (box / "share/Trash/files/locked/f.txt").string());
}
#endif

}  // namespace
}  // namespace quillo
