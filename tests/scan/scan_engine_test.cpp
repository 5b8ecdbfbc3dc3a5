#include "scan/scan_engine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "platform/desktop_entry.h"
#include "scan/virus_database.h"
#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "2024-05-01 09:03:07"
bool looks_like_display_time(const std::string& text) {
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                        : text[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

// The callback runs on the worker, which ends just after it: a new scan waits for that.
void wait_until_idle(const ScanEngine& engine) {
  while (engine.worker_running()) std::this_thread::sleep_for(1ms);
}

struct Outcome {
  std::vector<ScanResultEntry> results;
  ScanStats stats;
};

// Collects the callback's arguments and counts its calls.
class Completion {
 public:
  ScanCallback callback() {
    return [this](std::vector<ScanResultEntry> results, ScanStats stats) {
      std::lock_guard lock(mutex_);
      outcome_ = {std::move(results), stats};
      ++calls_;
      done_.notify_all();
    };
  }
  Outcome wait() {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, 60s, [this] { return calls_ > 0; });
    EXPECT_EQ(calls_, 1);
    return outcome_;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  Outcome outcome_;
  int calls_ = 0;
};

// A pause that holds the worker until the test lets it go.
class Gate {
 public:
  std::function<void(std::chrono::milliseconds)> pause_fn() {
    return [this](std::chrono::milliseconds) {
      std::unique_lock lock(mutex_);
      ++pauses_;
      reached_.notify_all();
      opened_.wait(lock, [this] { return open_; });
    };
  }
  void wait_until_paused() {
    std::unique_lock lock(mutex_);
    reached_.wait_for(lock, 60s, [this] { return pauses_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_, opened_;
  int pauses_ = 0;
  bool open_ = false;
};

// Keeps the delivered tasks for the test's thread to run, as the UI thread would.
class TaskQueue {
 public:
  Deliver deliver() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  void run_all() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

class ScanEngineTest : public ::testing::Test {
 protected:
  ScanEngineTest() {
    CaptureFd quiet;
    db = std::make_unique<VirusDatabase>(box / "data");
  }
  ScanEngineOptions options(std::function<void(std::chrono::milliseconds)> pause_fn = {}) {
    ScanEngineOptions o;
    o.folders = KnownFolders::under_home(box / "home");
    o.folders.system_temp = box / "var_tmp";
    o.folders.drive_roots = {box / "c", box / "d", box / "missing_drive"};
    o.pause_fn = pause_fn ? std::move(pause_fn) : [](std::chrono::milliseconds) {};
    o.deliver = deliver_inline;
    return o;
  }
  void make_files(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) box.write(folder + "/f" + std::to_string(i) + ".txt");
  }
  Sandbox box;
  std::unique_ptr<VirusDatabase> db;
};

TEST_F(ScanEngineTest, QuickScanWalksNestedRootsTwice) {
  box.write("home/Documents/report.txt");
  box.write("home/Documents/worm.exe");
  box.write("home/AppData/Roaming/app.dat");
  box.write("var_tmp/x.txt");
  auto o = options();
  o.folders.temp = "";  // unset
  o.folders.appdata = (box / "home/AppData/Roaming").string();
  ScanEngine engine(*db, o);
  Completion done;
  EXPECT_EQ(engine.quick_scan(done.callback()), (OpResult{true, "开始快速扫描"}));
  const Outcome out = done.wait();
  EXPECT_EQ(out.stats.files_scanned, 2 + 1 + 1 + 1);  // app.dat counted twice
  ASSERT_EQ(out.results.size(), 2u);                  // worm.exe, then var_tmp/x.txt
  EXPECT_EQ(out.results[0].path, box / "home/Documents/worm.exe");
  EXPECT_EQ(out.results[0].threat, "匹配病毒模式: worm");
  EXPECT_EQ(out.results[0].status, "待处理");
  EXPECT_TRUE(looks_like_display_time(out.results[0].time)) << out.results[0].time;
  EXPECT_EQ(out.results[1].threat, "可疑路径: temp");
  EXPECT_EQ(out.stats.threats_found, 2);
  EXPECT_FALSE(engine.is_scanning());
}

#ifndef _WIN32
// With the settings on, a quick scan also judges, after its roots, the programs that start
// with the session (once, and not again when a root held them; a hidden entry left out) and
// then the running ones, by digests, rules and name patterns but never by path words.
TEST_F(ScanEngineTest, QuickScanAlsoJudgesStartupAndRunningPrograms) {
  const fs::path tool = box.write("opt/tools/trojan_helper.exe");  // a name pattern judges it
  const fs::path plain = box.write("opt/temp/sync.bin");           // only a path word would
  const fs::path in_root = box.write("home/Documents/report.txt");
  const auto entry = [&](const char* name, const std::string& lines) {
    box.write(fs::path("home/.config/autostart") / name, "[Desktop Entry]\n" + lines + "\n");
  };
  entry("a.desktop", "Exec=" + desktop_exec_value(tool.string()) + " --quiet");
  entry("b.desktop", "Exec=" + plain.string());
  entry("c.desktop", "Exec=" + in_root.string());
  entry("d.desktop", "Hidden=true\nExec=" + box.write("opt/hidden/worm.exe").string());
  entry("e.desktop", "Exec=" + (box / "opt/missing.exe").string());
  entry("f.desktop", "Exec=" + tool.string());  // the same program twice
  ::setenv("XDG_CONFIG_DIRS", (box / "xdg").c_str(), 1);
  const auto quick = [&](bool startup, bool running) {
    auto o = options();
    o.folders.temp = "";
    o.folders.appdata = "";
    o.rules = [=] {
      ScanRules rules;
      rules.startup_programs = startup;
      rules.running_programs = running;
      return rules;
    };
    ScanEngine engine(*db, o);
    Completion done;
    EXPECT_TRUE(engine.quick_scan(done.callback()).success);
    return done.wait();
  };
  const Outcome none = quick(false, false);
  const Outcome startup = quick(true, false);
  ::unsetenv("XDG_CONFIG_DIRS");
  EXPECT_EQ(startup.stats.files_scanned, none.stats.files_scanned + 2);  // tool and plain
  ASSERT_EQ(startup.results.size(), none.results.size() + 1);
  EXPECT_EQ(startup.results.back().path, tool);
  EXPECT_EQ(startup.results.back().threat, "匹配病毒模式: trojan");
  // At least this test's own program runs.
  EXPECT_GT(quick(false, true).stats.files_scanned, none.stats.files_scanned);
}
#endif

TEST_F(ScanEngineTest, DataFolderIsNeverScannedAndDeepFilesAreJudged) {
  // The vault and the signatures below the home are the program's own.
  box.write("home/.quillosecurity/quarantine/20240501_090307_abcdef12_worm.exe");
  box.write("home/.quillosecurity/virus_db.json");
  box.write("home/Documents/worm.exe");
  // Longer than a path may be on Linux (PATH_MAX) and on Windows without "\\?\" (MAX_PATH);
  // Wine makes no path longer than Linux allows.
#ifdef _WIN32
  constexpr int LEVELS = 10;
#else
  constexpr int LEVELS = 22;
#endif
  const fs::path deep =
      testing::write_deep(box / "home/deep", LEVELS, std::string(200, 'd'), "deep_worm.exe");
  ScanEngine engine(*db, options());
  for (const std::vector<fs::path>& roots :
       {std::vector<fs::path>{box / "home"}, {box / "home/.quillosecurity/quarantine"}}) {
    Completion done;
    ASSERT_TRUE(engine.custom_scan(roots, done.callback()).success);
    const Outcome out = done.wait();
    wait_until_idle(engine);
    std::set<fs::path> found;
    for (const auto& r : out.results) found.insert(r.path);
    if (roots[0] == box / "home") {
      EXPECT_EQ(found, (std::set<fs::path>{box / "home/Documents/worm.exe", deep}));
      EXPECT_EQ(out.stats.files_scanned, 2);
    } else {
      EXPECT_TRUE(found.empty());
      EXPECT_EQ(out.stats.files_scanned, 0);
    }
  }
}

TEST_F(ScanEngineTest, RootsThatAreMissingFilesOrRepeatedAndFullScanDrives) {
  box.write("c/a.txt");
  box.write("c/sub/b.txt");
  box.write("d/e.txt");
  const fs::path file_root = box.write("lone.txt");
  ScanEngine engine(*db, options());
  EXPECT_EQ(engine.full_roots(), (std::vector<fs::path>{box / "c", box / "d"}));

  Completion full;
  EXPECT_EQ(engine.full_scan(full.callback()), (OpResult{true, "开始全盘扫描"}));
  EXPECT_EQ(full.wait().stats.files_scanned, 3);
  wait_until_idle(engine);

  Completion custom;
  CaptureFd out;
  // A trailing separator is not doubled in the result paths.
  const std::string c_with_slash = (box / "c").string() + "/";
  ASSERT_TRUE(engine
                  .custom_scan({box / "missing", "", file_root, box / "c", box / "c/sub",
                                fs::path(c_with_slash)},
                               custom.callback())
                  .success);
  const Outcome o = custom.wait();
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(o.stats.files_scanned, 2 + 1 + 2);
  wait_until_idle(engine);

  box.write("c/Temp/t.txt");
  Completion again;
  ASSERT_TRUE(engine.custom_scan({fs::path(c_with_slash)}, again.callback()).success);
  const Outcome a = again.wait();
  ASSERT_EQ(a.results.size(), 1u);
  EXPECT_EQ(a.results[0].path.string(), (fs::path(c_with_slash + "Temp") / "t.txt").string());
}

TEST_F(ScanEngineTest, EmptyRootListCompletesAtOnce) {
  ScanEngine engine(*db, options());
  Completion done;
  EXPECT_EQ(engine.custom_scan({}, done.callback()), (OpResult{true, "开始自定义扫描"}));
  const Outcome o = done.wait();
  EXPECT_TRUE(o.results.empty());
  EXPECT_EQ(o.stats.files_scanned, 0);
  EXPECT_GE(o.stats.scan_time, 0.0);
  EXPECT_LT(o.stats.scan_time, 5.0);
  ASSERT_TRUE(o.stats.start_time.has_value());
}

TEST_F(ScanEngineTest, PausesAfterEveryHundredthFileOfTheWholeScan) {
  make_files("c/one", 130);
  make_files("c/two", 120);
  std::vector<std::chrono::milliseconds> pauses;
  ScanEngine engine(*db, options([&](std::chrono::milliseconds d) { pauses.push_back(d); }));
  Completion done;
  ASSERT_TRUE(engine.custom_scan({box / "c"}, done.callback()).success);
  EXPECT_EQ(done.wait().stats.files_scanned, 250);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{10ms, 10ms}));
}

// Several judges give what one gives: every file counted once, the threats in the order the
// walk met them, the pause after every 100th file of the whole scan.
TEST_F(ScanEngineTest, SeveralJudgesKeepTheWalksOrderAndCounts) {
  for (int folder = 0; folder < 10; ++folder) {
    for (int i = 0; i < 100; ++i) {
      const std::string name =
          i % 17 == 0 ? "worm" + std::to_string(i) + ".exe" : "f" + std::to_string(i);
      box.write("c/" + std::to_string(folder) + "/" + name, std::string(i * 40, 'x'));
    }
  }
  std::vector<fs::path> orders[2];
  for (const int threads : {1, 4}) {
    std::atomic<int> pauses{0};
    auto o = options([&](std::chrono::milliseconds) { ++pauses; });
    o.threads = threads;
    ScanEngine engine(*db, o);
    Completion done;
    ASSERT_TRUE(engine.custom_scan({box / "c"}, done.callback()).success);
    const Outcome out = done.wait();
    EXPECT_EQ(out.stats.files_scanned, 1000) << threads;
    EXPECT_EQ(out.stats.threats_found, 60) << threads;
    EXPECT_EQ(pauses, 10) << threads;
    for (const ScanResultEntry& r : out.results) orders[threads == 1 ? 0 : 1].push_back(r.path);
  }
  EXPECT_EQ(orders[0], orders[1]);
}

TEST_F(ScanEngineTest, SecondScanIsRefusedAndLeavesTheRunningOneAlone) {
  make_files("c", 150);
  box.write("c/Temp/t.txt");
  Gate gate;
  ScanEngine engine(*db, options(gate.pause_fn()));
  Completion first, second;
  ASSERT_TRUE(engine.custom_scan({box / "c"}, first.callback()).success);
  gate.wait_until_paused();
  EXPECT_EQ(engine.quick_scan(second.callback()), (OpResult{false, "已有扫描在进行中"}));
  EXPECT_EQ(engine.full_scan(), (OpResult{false, "已有扫描在进行中"}));
  gate.open();
  const Outcome o = first.wait();
  EXPECT_EQ(o.stats.files_scanned, 151);
  EXPECT_EQ(o.results.size(), 1u);
  EXPECT_EQ(second.calls(), 0);
}

TEST_F(ScanEngineTest, StopGivesPartialResultsAndANewScanWaitsForTheWorker) {
  make_files("c", 300);
  Gate gate;
  ScanEngine engine(*db, options(gate.pause_fn()));
  Completion stopped;
  ASSERT_TRUE(engine.custom_scan({box / "c"}, stopped.callback()).success);
  gate.wait_until_paused();
  EXPECT_EQ(engine.stop_scan(), (OpResult{true, "扫描已停止"}));
  EXPECT_FALSE(engine.is_scanning());
  // The stopped worker has not ended yet: still refused.
  EXPECT_EQ(engine.custom_scan({box / "c"}), (OpResult{false, "已有扫描在进行中"}));
  gate.open();
  const Outcome o = stopped.wait();
  EXPECT_EQ(o.stats.files_scanned, 100);
  EXPECT_GT(o.stats.scan_time, 0.0);
  wait_until_idle(engine);
  Completion next;
  EXPECT_TRUE(engine.custom_scan({box / "c"}, next.callback()).success);
  EXPECT_EQ(next.wait().stats.files_scanned, 300);
  EXPECT_EQ(engine.stop_scan(), (OpResult{true, "扫描已停止"}));  // idle: nothing else
}

TEST_F(ScanEngineTest, VanishedFilesCountButAreNoThreats) {
  QUILLO_NEEDS_SYMLINKS(box.path());
  box.write("c/real.txt");
  fs::create_directories(box / "c");
  fs::create_symlink(box / "c/gone.exe", box / "c/Temp_link.exe");
  ScanEngine engine(*db, options());
  Completion done;
  ASSERT_TRUE(engine.custom_scan({box / "c"}, done.callback()).success);
  const Outcome o = done.wait();
  EXPECT_EQ(o.stats.files_scanned, 2);
  EXPECT_TRUE(o.results.empty());
}

TEST_F(ScanEngineTest, FailingCallbackIsReportedAndTheEngineGoesIdle) {
  box.write("c/a.txt");
  ScanEngine engine(*db, options());
  CaptureFd out;
  std::promise<void> called;
  ASSERT_TRUE(engine
                  .custom_scan({box / "c"},
                               [&](std::vector<ScanResultEntry>, ScanStats) {
                                 called.set_value();
                                 throw std::runtime_error("page gone");
                               })
                  .success);
  called.get_future().wait();
  wait_until_idle(engine);
  EXPECT_FALSE(engine.is_scanning());
  EXPECT_EQ(out.finish(), "❌ 扫描出错: page gone\n");
}

TEST_F(ScanEngineTest, ShutdownCutsTheDefaultPauseShort) {
  make_files("c", 250);
  auto o = options();
  o.pause_fn = nullptr;
  o.pause = std::chrono::hours(1);
  ScanEngine engine(*db, o);
  Completion done;
  ASSERT_TRUE(engine.custom_scan({box / "c"}, done.callback()).success);
  engine.shutdown();  // would wait an hour if the pause were a plain sleep
  EXPECT_FALSE(engine.worker_running());
  EXPECT_EQ(done.calls(), 1);
  EXPECT_EQ(engine.custom_scan({box / "c"}), (OpResult{false, "已有扫描在进行中"}));
}

TEST_F(ScanEngineTest, CallbackRunsWhereDeliveredAndAScanEndedByShutdownCompletesOnItsCaller) {
  make_files("c", 250);
  const std::thread::id test_thread = std::this_thread::get_id();
  std::vector<std::pair<std::int64_t, std::thread::id>> calls;  // files scanned, thread
  const auto record = [&](std::vector<ScanResultEntry>, ScanStats stats) {
    calls.emplace_back(stats.files_scanned, std::this_thread::get_id());
  };

  TaskQueue ui;
  auto o = options();
  o.deliver = ui.deliver();
  ScanEngine engine(*db, o);
  ASSERT_TRUE(engine.custom_scan({box / "c"}, record).success);
  wait_until_idle(engine);
  EXPECT_TRUE(calls.empty());  // the worker only handed it over
  ASSERT_EQ(ui.size(), 1u);
  ui.run_all();
  EXPECT_EQ(calls, (decltype(calls){{250, test_thread}}));

  // Held in its pause at the 100th file when shutdown comes: nothing is delivered any more,
  // and the callback runs once, on the thread that shuts the engine down. One judge, so that
  // the count at the pause is exact: with several, another may count its file while the
  // 100th's pause is being taken.
  calls.clear();
  o.threads = 1;
  std::atomic<bool> paused{false};
  const ScanEngine* running = nullptr;
  o.pause_fn = [&](std::chrono::milliseconds) {
    paused = true;
    while (running->is_scanning()) std::this_thread::sleep_for(1ms);  // until the stop
  };
  ScanEngine held(*db, o);
  running = &held;
  ASSERT_TRUE(held.custom_scan({box / "c"}, record).success);
  while (!paused) std::this_thread::sleep_for(1ms);
  held.shutdown();
  EXPECT_EQ(calls, (decltype(calls){{100, test_thread}}));
  held.shutdown();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(ui.size(), 0u);
}

}  // namespace
}  // namespace quillo
