#include <gtest/gtest.h>

#include <ctime>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "cleanup/cleanup_system.h"
#include "platform/cpu_budget.h"
#include "platform/digest.h"
#include "protection/protection_round.h"
#include "protection/realtime_protection.h"
#include "scan/scan_engine.h"
#include "scan/virus_database.h"
#include "settings/security_settings.h"
#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The paths a custom scan of `root` reports as threats.
std::set<std::string> scan_threats(const VirusDatabase& db, const fs::path& root, ScanRules rules) {
  ScanEngineOptions options;
  options.pause = 0ms;
  options.rules = [rules] { return rules; };
  ScanEngine engine(db, std::move(options));
  std::mutex mutex;
  std::condition_variable done;
  std::set<std::string> found;
  bool finished = false;
  EXPECT_TRUE(engine
                  .custom_scan({root},
                               [&](std::vector<ScanResultEntry> results, ScanStats) {
                                 std::lock_guard lock(mutex);
                                 for (const ScanResultEntry& entry : results)
                                   found.insert(utf8_text(entry.path));
                                 finished = true;
                                 done.notify_all();
                               })
                  .success);
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, 60s, [&] { return finished; }));
  return found;
}

// The paths one walk of protection over `root` detects.
std::set<std::string> protection_threats(const VirusDatabase& db, const fs::path& root,
                                         const fs::path& data, ScanRules rules) {
  RealTimeProtectionOptions options;
  options.watched_directories = {root};
  options.data_folder = data;
  std::set<std::string> found;
  ProtectionRound round(db, options, std::move(rules), [&](const std::vector<Detection>& made) {
    for (const Detection& d : made) found.insert(utf8_text(d.path));
  });
  EXPECT_TRUE(round.walk_cycle({}));
  return found;
}

// Old files where a cleanup target lies; the paths it removed.
std::set<std::string> cleaned(const Sandbox& box, const fs::path& root,
                              const std::vector<fs::path>& files, PathExclusions exclusions) {
  // Well after the files were made: their change and birth times, which a test cannot set
  // back, are then as old as the others.
  static const std::int64_t NOW = static_cast<std::int64_t>(std::time(nullptr)) + 1000 * 86400;
  for (const fs::path& file : files) {
    EXPECT_TRUE(testing::set_file_times(file, NOW - 30 * 86400, NOW - 30 * 86400)) << file;
  }
  const CleanupSystem cleanup(
      {{CLEANUP_TEMP, {root}}}, testing::no_trash(box),
      [] { return TimePoint(std::chrono::seconds(NOW)); }, KeptFolders{},
      [exclusions] { return exclusions; });
  EXPECT_TRUE(cleanup.cleanup_temp_files());
  std::set<std::string> removed;
  for (const fs::path& file : files) {
    if (!fs::exists(fs::symlink_status(file))) removed.insert(utf8_text(file));
  }
  return removed;
}

struct ExclusionCase {
  const char* name;
  const char* exclusion;  // below the tree; "@" stands for the tree itself
  const char* file;       // below the tree
  bool skipped;
};

// Whether exclusions, as the platform's names, ignore case.
#ifdef _WIN32
constexpr bool NAMES_IGNORE_CASE = true;
#else
constexpr bool NAMES_IGNORE_CASE = false;
#endif

class Exclusions : public ::testing::TestWithParam<ExclusionCase> {};

// Each case through a scan, a protection walk and a cleanup, which must agree.
TEST_P(Exclusions, SkipAPathAndEverythingBelowItByWholeNames) {
  const ExclusionCase& c = GetParam();
  Sandbox box;
  CaptureFd quiet;
  const fs::path tree = box / "tree";
  const fs::path file = box.write(fs::path("tree") / c.file, "x");
  const fs::path other = box.write("tree/elsewhere/trojan.exe", "x");
  box.make_folder("tree/real");
  if (testing::makes_symlinks(box.path()))
    fs::create_directory_symlink(tree / "real", tree / "link");
  std::string exclusion = c.exclusion;
  const std::string tree_text = utf8_text(tree);
  if (exclusion.starts_with("@")) exclusion = tree_text + exclusion.substr(1);
  ScanRules rules;
  rules.exclusions = PathExclusions({exclusion, utf8_text(box / "does/not/exist")});
  const VirusDatabase db(box / "data");

  const std::string file_text = utf8_text(file), other_text = utf8_text(other);
  const std::set<std::string> scanned = scan_threats(db, tree, rules);
  EXPECT_EQ(scanned.count(file_text), c.skipped ? 0u : 1u) << "scan";
  const std::set<std::string> watched = protection_threats(db, tree, box / "data", rules);
  EXPECT_EQ(watched.count(file_text), c.skipped ? 0u : 1u) << "protection";
  const std::set<std::string> removed = cleaned(box, tree, {file, other}, rules.exclusions);
  EXPECT_EQ(removed.count(file_text), c.skipped ? 0u : 1u) << "cleanup";

  // What no exclusion covers is treated as always.
  if (!exclusion.starts_with(tree_text + "/elsewhere") && exclusion != tree_text) {
    EXPECT_EQ(scanned.count(other_text), 1u);
    EXPECT_EQ(watched.count(other_text), 1u);
    EXPECT_EQ(removed.count(other_text), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Exclusions,
    ::testing::Values(ExclusionCase{"folder_covers_below", "@/tmp", "tmp/x/trojan.exe", true},
                      ExclusionCase{"folder_itself_as_file_name", "@/tmp", "tmp", true},
                      ExclusionCase{"no_partial_name", "@/tmp", "tmpfile/trojan.exe", false},
                      ExclusionCase{"no_partial_name_of_file", "@/a/troj", "a/trojan.exe", false},
                      ExclusionCase{"file_by_its_path", "@/a/trojan.exe", "a/trojan.exe", true},
                      ExclusionCase{"trailing_separator", "@/tmp/", "tmp/trojan.exe", true},
                      ExclusionCase{"made_normal", "@/b/../tmp/./", "tmp/trojan.exe", true},
                      ExclusionCase{"doubled_separator", "@//tmp", "tmp/trojan.exe", true},
                      ExclusionCase{"case_as_the_platform", "@/TMP", "tmp/trojan.exe",
                                    NAMES_IGNORE_CASE},
                      ExclusionCase{"links_not_resolved", "@/link", "real/trojan.exe", false},
                      ExclusionCase{"whole_tree", "@", "deep/er/trojan.exe", true},
                      ExclusionCase{"sibling_folder", "@/elsewhere", "kept/trojan.exe", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Protection hears of a change below an exclusion and lets it pass.
TEST(ExclusionsInProtection, ChangesBelowAnExclusionAreNotChecked) {
  Sandbox box;
  CaptureFd quiet;
  const VirusDatabase db(box / "data");
  RealTimeProtectionOptions options;
  options.watched_directories = {box / "tree"};
  options.data_folder = box / "data";
  ScanRules rules;
  rules.exclusions = PathExclusions({utf8_text(box / "tree/quiet")});
  std::set<std::string> found;
  ProtectionRound round(db, options, rules, [&](const std::vector<Detection>& made) {
    for (const Detection& d : made) found.insert(utf8_text(d.path));
  });
  const fs::path hidden = box.write("tree/quiet/trojan.exe", "x");
  const fs::path seen = box.write("tree/loud/trojan.exe", "x");
  box.make_folder("tree/quiet/new");
  box.write("tree/quiet/new/worm.exe", "x");
  EXPECT_FALSE(round.take({{ChangeEvent::Kind::changed, hidden},
                           {ChangeEvent::Kind::changed, seen},
                           {ChangeEvent::Kind::rescan, box / "tree/quiet/new"}},
                          {}));
  EXPECT_EQ(found, (std::set<std::string>{utf8_text(seen)}));
}

// With heuristics off a verdict rests on the digests alone, in both engines.
TEST(Heuristics, OffLeavesOnlyTheDigests) {
  Sandbox box;
  CaptureFd quiet;
  const std::string known = "known bad bytes";
  box.write("data/virus_db.json", "{\"md5\": [\"" + md5_hex(known) + "\"], \"sha256\": [\"" +
                                      sha256_hex(known + "2") + "\"], \"patterns\": [\"trojan\"]}");
  const VirusDatabase db(box / "data");
  const fs::path by_md5 = box.write("tree/a/plain.exe", known);
  const fs::path by_sha = box.write("tree/a/other.dll", known + "2");
  const fs::path by_name = box.write("tree/a/trojan.exe", "harmless");
  const fs::path by_word = box.write("tree/autostart/notes.txt", "harmless");

  struct Case {
    fs::path file;
    bool with_heuristics;
    bool without;
  };
  for (const Case& c : {Case{by_md5, true, true}, Case{by_sha, true, true},
                        Case{by_name, true, false}, Case{by_word, true, false}}) {
    EXPECT_EQ(db.check_file(c.file).is_threat, c.with_heuristics) << c.file;
    EXPECT_EQ(db.check_file(c.file, Heuristics::off).is_threat, c.without) << c.file;
  }
  EXPECT_EQ(db.check_file(by_name, Heuristics::off), (CheckVerdict{false, "安全"}));

  ScanRules digests_only;
  digests_only.verdict.heuristics = Heuristics::off;
  const std::set<std::string> all = {utf8_text(by_md5), utf8_text(by_sha), utf8_text(by_name),
                                     utf8_text(by_word)};
  const std::set<std::string> digests = {utf8_text(by_md5), utf8_text(by_sha)};
  EXPECT_EQ(scan_threats(db, box / "tree", {}), all);
  EXPECT_EQ(scan_threats(db, box / "tree", digests_only), digests);
  EXPECT_EQ(protection_threats(db, box / "tree", box / "data", {}), all);
  EXPECT_EQ(protection_threats(db, box / "tree", box / "data", digests_only), digests);
}

// A thread that is busy all the time it is not paused: its processor time is the steady
// time gone by outside the pauses the budget asks for.
struct BusyThread {
  std::chrono::steady_clock::time_point now{};
  std::chrono::nanoseconds paused{0};
  CpuBudget::ThreadClock cpu() {
    return [this] { return now.time_since_epoch() - paused; };
  }
  CpuBudget::SteadyClock steady() {
    return [this] { return now; };
  }
  void pause(std::chrono::nanoseconds length) {
    now += length;
    paused += length;
  }
  double share() const {
    return 1.0 - std::chrono::duration<double>(paused) /
                     std::chrono::duration<double>(now.time_since_epoch());
  }
};

TEST(CpuBudget, KeepsABusyThreadAtItsShareOfOneCore) {
  for (const int percent : {10, 50, 90}) {
    BusyThread thread;
    CpuBudget budget(percent, thread.cpu(), thread.steady());
    std::chrono::nanoseconds longest{0};
    // Ten seconds of work in steps of 100 µs, as a scan checking files would go.
    while (thread.now.time_since_epoch() < 10s) {
      thread.now += 100us;
      const std::chrono::nanoseconds due = budget.due();
      longest = std::max(longest, due);
      if (due.count() > 0) thread.pause(due);
    }
    EXPECT_NEAR(thread.share(), percent / 100.0, 0.01) << percent;
    // Pauses stay short, so a stop or a change is never kept waiting long.
    EXPECT_LT(longest, 200ms) << percent;
  }
  BusyThread unlimited;
  CpuBudget none(100, unlimited.cpu(), unlimited.steady());
  for (int i = 0; i < 1000; ++i) {
    unlimited.now += 1ms;
    EXPECT_EQ(none.due().count(), 0);
  }
}

// A scan's worker pauses by its budget; the share comes from the settings when it starts.
TEST(CpuBudget, ScanWorkerKeepsToTheLimitOfTheSettings) {
  Sandbox box;
  CaptureFd quiet;
  for (int i = 0; i < 400; ++i) box.write("tree/f" + std::to_string(i) + ".txt", "x");
  const VirusDatabase db(box / "data");
  SecuritySettings store(box / "data");
  ASSERT_TRUE(store.set(settings::CPU_USAGE_LIMIT, 25));

  std::mutex mutex;  // the clocks are read on the worker and here
  BusyThread thread;
  ScanEngineOptions options;
  options.pause = 0ms;
  // One judge on a machine of one core: the share of the machine is that thread's.
  options.threads = 1;
  options.cores = 1;
  options.rules = [&] { return scan_rules(store); };
  // Every file costs 5 ms of the worker's time.
  options.steady_now = [&] {
    std::lock_guard lock(mutex);
    thread.now += 5ms;
    return thread.now;
  };
  options.thread_cpu = [&] {
    std::lock_guard lock(mutex);
    return thread.now.time_since_epoch() - thread.paused;
  };
  options.budget_pause_fn = [&](std::chrono::nanoseconds length) {
    std::lock_guard lock(mutex);
    thread.pause(length);
  };
  ScanEngine engine(db, std::move(options));
  std::promise<ScanStats> done;
  ASSERT_TRUE(engine
                  .custom_scan({box / "tree"}, [&](std::vector<ScanResultEntry>,
                                                   ScanStats s) { done.set_value(s); })
                  .success);
  auto finished = done.get_future();
  ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(finished.get().files_scanned, 400);
  std::lock_guard lock(mutex);
  EXPECT_NEAR(thread.share(), 0.25, 0.03);
}

}  // namespace
}  // namespace quillo
