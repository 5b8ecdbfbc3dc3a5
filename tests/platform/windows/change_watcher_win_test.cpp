// The Windows change watcher under Wine: what each change is reported as, skipped folders,
// nested trees, a root that goes away, wake and clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/change_watcher.h"
#include "platform/native.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ChangeEvent::Kind;

// ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here and
// null is returned. Callers must assert on the pointer before using it.
std::unique_ptr<ChangeWatcher> open_watcher(WatchOptions options = {}) {
  auto opened = open_change_watcher(std::move(options));
  EXPECT_TRUE(opened) << opened.error();
  return opened ? std::move(opened.value()) : nullptr;
}

// Compares the native spelling, so a path reported with other separators does not count as equal.
bool has(const std::vector<ChangeEvent>& events, Kind kind, const fs::path& path) {
  return std::any_of(events.begin(), events.end(), [&](const ChangeEvent& event) {
    return event.kind == kind && event.path.native() == path.native();
  });
}

// Every event reported until none comes for a while (Wine passes changes on late). A write
// may come in several reads, each reported.
std::vector<ChangeEvent> settle(ChangeWatcher& watcher) {
  // Events pile up in one list across the waits. The loop ends at the first wait that adds
  // nothing, so every call includes one wait without events, and the caller gets the earlier
  // events as well as the last.
  std::vector<ChangeEvent> events;
  for (;;) {
    const std::size_t before = events.size();
    EXPECT_TRUE(watcher.wait(1000ms, events));
    if (events.size() == before) return events;
  }
}

// The cases run in order on one tree and build on each other: the sample file is made, written
// again, renamed to renamed.exe and then deleted, while sub is made, filled and moved out. Moving
// or dropping a case breaks the ones after it.
TEST(WindowsChangeWatcher, EachChangeIsReportedAsWhatTheEngineDoesWithIt) {
  Sandbox box;
  const fs::path root = box.make_folder("watched");
  box.make_folder("outside");
  const fs::path skipped = box.make_folder(fs::path("watched") / "vault");
  WatchOptions options;
  // canonical needs a folder that exists, so the folder is made before the options are filled in.
  options.skip_paths = {fs::canonical(skipped)};
  auto watcher = open_watcher(options);
  ASSERT_TRUE(watcher);
  std::vector<fs::path> unwatched;
  watcher->add_tree(root, unwatched);
  ASSERT_TRUE(unwatched.empty());
  // One watch covers the root and all below it, the skipped folder included; skipping does not
  // cost a second watch.
  EXPECT_EQ(watcher->watch_count(), 1u);
  EXPECT_GT(watcher->memory_bytes(), 64u * 1024);

  const fs::path name = utf8_path("病毒样本.exe");
  const struct {
    const char* label;
    std::function<void()> change;
    std::vector<std::pair<Kind, fs::path>> expected;
  } cases[] = {
      {"a new file", [&] { box.write(root / name, "x"); }, {{Kind::changed, root / name}}},
      {"a file written again",
       [&] { box.write(root / name, "more"); },
       {{Kind::changed, root / name}}},
      {"a folder made",
       [&] { fs::create_directory(root / "sub"); },
       {{Kind::rescan, root / "sub"}}},
      {"a file in the new folder",
       [&] { box.write(root / "sub" / "a.txt"); },
       {{Kind::changed, root / "sub" / "a.txt"}}},
      {"a rename",
       [&] { fs::rename(root / name, root / "renamed.exe"); },
       {{Kind::removed, root / name}, {Kind::changed, root / "renamed.exe"}}},
      {"a file moved in",
       [&] {
         // Written outside the watched tree, so the rename is the only change inside it. A file
         // that comes in this way is reported as changed, like a new one.
         box.write("outside/in.exe");
         fs::rename(box / "outside" / "in.exe", root / "in.exe");
       },
       {{Kind::changed, root / "in.exe"}}},
      {"a folder moved in",
       [&] {
         // The folder arrives with x.exe already in it by a single rename. Only the folder itself
         // is expected, as a rescan, which leaves its content to be looked up by the receiver.
         box.write(fs::path("outside") / "folder" / "x.exe");
         fs::rename(box / "outside" / "folder", root / "folder");
       },
       {{Kind::rescan, root / "folder"}}},
      {"a delete",
       [&] { fs::remove(root / "renamed.exe"); },
       {{Kind::removed, root / "renamed.exe"}}},
      {"a folder moved out",
       [&] { fs::rename(root / "sub", box / "outside" / "sub"); },
       {{Kind::removed, root / "sub"}}},
  };
  for (const auto& c : cases) {
    c.change();
    const std::vector<ChangeEvent> events = settle(*watcher);
    // The expected events must be among those reported, but others may come with them. An overflow
    // fails the case, since so few changes must not exceed what the watcher can hold.
    for (const auto& [kind, path] : c.expected) {
      EXPECT_TRUE(has(events, kind, path)) << c.label << ": " << path;
    }
    for (const ChangeEvent& event : events) EXPECT_NE(event.kind, Kind::overflow) << c.label;
  }

  // Wine watches a folder that existed before the watch once it has been opened.
  (void)fs::directory_iterator(skipped);
  box.write(skipped / "kept.exe");
  // Here the list must be quite empty. That holds only because each case above drained its own
  // events through settle before this write.
  EXPECT_TRUE(settle(*watcher).empty()) << "a change below a skipped folder";
}

// Follows the count against a budget of two: inner makes 1, outer replaces it and stays at 1,
// inner again adds nothing, the missing folder takes no place, other makes 2, and third is turned
// away.
TEST(WindowsChangeWatcher, NestedTreesShareOneWatchAndUnwatchableRootsAreHandedBack) {
  Sandbox box;
  const fs::path outer = box.make_folder("outer");
  const fs::path inner = box.make_folder(fs::path("outer") / "inner");
  const fs::path other = box.make_folder("other");
  WatchOptions options;
  options.watch_budget = 2;
  auto watcher = open_watcher(options);
  ASSERT_TRUE(watcher);
  std::vector<fs::path> unwatched;
  watcher->add_tree(inner, unwatched);
  watcher->add_tree(outer, unwatched);  // takes over the inner tree's watch
  watcher->add_tree(inner, unwatched);  // already seen through the outer one
  EXPECT_EQ(watcher->watch_count(), 1u);
  watcher->add_tree(box / "missing", unwatched);
  watcher->add_tree(other, unwatched);
  watcher->add_tree(box.make_folder("third"), unwatched);  // over the budget of two
  EXPECT_EQ(watcher->watch_count(), 2u);
  // Refused roots are added to the caller's list in the order of the calls; the list is not
  // emptied between them.
  EXPECT_EQ(unwatched, (std::vector<fs::path>{box / "missing", box / "third"}));

  (void)fs::directory_iterator(inner);
  box.write(inner / "x.exe");
  const std::vector<ChangeEvent> events = settle(*watcher);
  EXPECT_TRUE(has(events, Kind::changed, inner / "x.exe"));
  // Nothing but the file may be named, so the watch taken over from inner must not leave events
  // for the folders behind.
  for (const ChangeEvent& event : events) EXPECT_EQ(event.path, inner / "x.exe");
}

// Neither folder lies in the other, so each has a watch of its own and the loss of one can be told
// from the loss of both.
TEST(WindowsChangeWatcher, ARootThatGoesIsReportedAndTheOtherWatchesGoOn) {
  Sandbox box;
  const fs::path gone = box.make_folder("gone");
  const fs::path kept = box.make_folder("kept");
  auto watcher = open_watcher();
  ASSERT_TRUE(watcher);
  std::vector<fs::path> unwatched;
  watcher->add_tree(gone, unwatched);
  watcher->add_tree(kept, unwatched);
  ASSERT_EQ(watcher->watch_count(), 2u);
  ASSERT_TRUE(fs::remove(gone));
  std::vector<ChangeEvent> events = settle(*watcher);
  // Wine keeps a removed folder, as delete-pending, until the last handle to it goes, and
  // reports the mark through no handle: the watch cannot learn of it there.
  if (fs::exists(gone)) GTEST_SKIP() << "Wine keeps a removed folder that a handle holds";
  EXPECT_TRUE(has(events, Kind::removed, gone));
  // The count falls from 2 to 1: a root that is gone gives its watch up without a call to clear.
  EXPECT_EQ(watcher->watch_count(), 1u);
  box.write(kept / "x.exe");
  events = settle(*watcher);
  EXPECT_TRUE(has(events, Kind::changed, kept / "x.exe"));
}

// First a wait is ended early by wake, then clear is called with a change still uncollected, and
// at last the same watcher is used again.
TEST(WindowsChangeWatcher, WakeEndsAWaitFromAnotherThreadAndClearForgetsEverything) {
  Sandbox box;
  const fs::path root = box.make_folder("watched");
  auto watcher = open_watcher();
  ASSERT_TRUE(watcher);
  std::vector<fs::path> unwatched;
  watcher->add_tree(root, unwatched);

  const auto started = std::chrono::steady_clock::now();
  // A jthread joins when it is destroyed, so an assertion that returns early does not end the
  // whole program. It is declared after the watcher, and so is gone before the watcher it calls.
  std::jthread waker([&] {
    std::this_thread::sleep_for(100ms);
    watcher->wake();
  });
  std::vector<ChangeEvent> events;
  ASSERT_TRUE(watcher->wait(60s, events));
  // The wake comes after about 100 ms. The limit of 30 s leaves room for a slow machine and still
  // lies well below the 60 s of the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // A wake counts as success with no events, not as a failure or a change.
  EXPECT_TRUE(events.empty());
  waker.join();

  box.write(root / "pending.exe");
  // Gives the change time to reach the watcher, so that clear has something to forget. No wait is
  // called in between, as that would collect it.
  std::this_thread::sleep_for(500ms);
  watcher->clear();  // the read armed meanwhile is cancelled before its buffer goes
  EXPECT_EQ(watcher->watch_count(), 0u);
  // Waiting with no watches left is still valid: it succeeds and brings nothing, not even the
  // write made before clear.
  ASSERT_TRUE(watcher->wait(200ms, events));
  EXPECT_TRUE(events.empty());
  watcher->add_tree(root, unwatched);  // watching again after a clear
  box.write(root / "after.exe");
  EXPECT_TRUE(has(settle(*watcher), Kind::changed, root / "after.exe"));
}

}  // namespace
}  // namespace quillo
