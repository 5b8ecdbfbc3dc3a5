// Changes are judged at once whatever protection is walking: the first walk, the walk after
// new signatures, and the walk after lost changes are each held at a gate while a threat is
// written, and the threat is alerted before the walk goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/change_watcher.h"
#include "protection/realtime_protection.h"
#include "scan/virus_database.h"
#include "support/sandbox.h"
#include "support/waiting.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::eventually;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds every walking thread that reaches it while closed.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass(const fs::path&) {
    std::unique_lock lock(mutex_);
    if (open_) return;
    ++held_;
    changed_.wait(lock, [this] { return open_; });
  }
  int held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int held_ = 0;
};

// The platform's watcher, with lost changes made on demand.
class LosingWatcher final : public ChangeWatcher {
 public:
  explicit LosingWatcher(std::unique_ptr<ChangeWatcher> real, std::atomic<bool>& lose)
      : real_(std::move(real)), lose_(lose) {}
  void add_tree(const fs::path& root, std::vector<fs::path>& unwatched) override {
    real_->add_tree(root, unwatched);
  }
  Status wait(std::chrono::milliseconds timeout, std::vector<ChangeEvent>& events) override {
    if (lose_.exchange(false)) {
      events.push_back({ChangeEvent::Kind::overflow, {}});
      return {};
    }
    return real_->wait(timeout, events);
  }
  void wake() override { real_->wake(); }
  void clear() override {
    ++clears;
    real_->clear();
  }
  std::size_t watch_count() const override { return real_->watch_count(); }
  std::size_t memory_bytes() const override { return real_->memory_bytes(); }
  std::atomic<int> clears{0};

 private:
  std::unique_ptr<ChangeWatcher> real_;
  std::atomic<bool>& lose_;
};

class EventsFirst : public ::testing::Test {
 protected:
  EventsFirst() {
    CaptureFd quiet;
    db = std::make_unique<VirusDatabase>(box / "data");
    for (int i = 0; i < 20; ++i) box.write("watched/tree/file" + std::to_string(i) + ".txt");
    box.make_folder("watched/downloads");
  }
  RealTimeProtectionOptions options() {
    RealTimeProtectionOptions o;
    o.watched_directories = {box / "watched"};
    o.data_folder = box / "data";
    o.cycle_pause = 10ms;
    o.walk_gate = [this](const fs::path& file) { gate.pass(file); };
    o.open_watcher = [this](WatchOptions watch) -> Result<std::unique_ptr<ChangeWatcher>> {
      auto real = open_change_watcher(std::move(watch));
      if (!real) return real;
      auto losing = std::make_unique<LosingWatcher>(std::move(real.value()), lose);
      watcher = losing.get();
      return std::unique_ptr<ChangeWatcher>(std::move(losing));
    };
    o.on_switched = [this](bool on) { switched.push_back(on); };
    return o;
  }
  // Writes a threat while the walk is held and expects its alert with the walk still held.
  void threat_alerted_while_held(RealTimeProtection& p, const std::string& name) {
    ASSERT_TRUE(eventually([&] { return gate.held() > 0; }));
    const int held = gate.held();
    const std::uint64_t before = p.detection_count();
    const fs::path threat = box.write("watched/downloads/" + name);
    ASSERT_TRUE(eventually([&] { return p.detection_count() > before; }));
    EXPECT_EQ(gate.held(), held);  // the walk has not gone on
    EXPECT_EQ(p.newest_entries(1).at(0).path, threat);
  }

  Sandbox box;
  std::unique_ptr<VirusDatabase> db;
  Gate gate;
  std::atomic<bool> lose{false};
  LosingWatcher* watcher = nullptr;
  std::vector<bool> switched;
};

TEST_F(EventsFirst, ThreatWrittenDuringTheFirstWalkIsAlertedBeforeItGoesOn) {
  CaptureFd quiet;
  gate.close();
  RealTimeProtection p(*db, options());
  ASSERT_TRUE(p.start_monitoring().success);
  threat_alerted_while_held(p, "first.worm.exe");
  gate.open();
  ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= 1; }));
  EXPECT_EQ(p.detection_count(), 1u);  // the walk meeting it later is the same detection
  p.shutdown();
}

TEST_F(EventsFirst, NewSignaturesAreTakenWithoutARestartAndTheirWalkHoldsNoChange) {
  const fs::path listed = box.write("watched/tree/listed.bin", "EVIL");
  CaptureFd quiet;
  RealTimeProtection p(*db, options());
  ASSERT_TRUE(p.start_monitoring().success);
  ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= 1; }));
  EXPECT_EQ(p.detection_count(), 0u);

  // A hash list naming a file already there: found by the walk the new set starts.
  box.write("data/signatures/new.hdb", "179052c9c6165bf25917781fc5816993:4:Test.Evil\n");
  ASSERT_TRUE(db->reload());
  gate.close();
  ASSERT_TRUE(p.renew_signatures());
  threat_alerted_while_held(p, "during.reload.worm.exe");
  gate.open();
  ASSERT_TRUE(eventually([&] { return p.detection_count() == 2; }));
  const auto entries = p.newest_entries(2);
  EXPECT_EQ(entries.at(1).path, listed);
  EXPECT_EQ(entries.at(1).threat, "已知病毒: Test.Evil");
  EXPECT_EQ(switched, std::vector<bool>{true});  // never stopped and started again
  EXPECT_EQ(p.live_workers(), 1);
  p.shutdown();
}

TEST_F(EventsFirst, LostChangesAreWalkedForBesideTheChangesThatKeepComing) {
  CaptureFd quiet;
  RealTimeProtection p(*db, options());
  ASSERT_TRUE(p.start_monitoring().success);
  ASSERT_TRUE(eventually([&] { return p.cycles_completed() >= 1; }));
  ASSERT_NE(watcher, nullptr);
  gate.close();
  lose = true;
  watcher->wake();
  ASSERT_TRUE(eventually([&] { return watcher->clears.load() == 1; }));
  threat_alerted_while_held(p, "after.loss.worm.exe");
  gate.open();
  p.shutdown();
}

}  // namespace
}  // namespace quillo
