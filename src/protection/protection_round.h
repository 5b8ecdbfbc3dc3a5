#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/change_watcher.h"
#include "platform/cpu_budget.h"
#include "platform/file_walker.h"
#include "platform/result.h"
#include "protection/alert_log.h"
#include "protection/last_check_table.h"
#include "scan/file_checker.h"
#include "scan/scan_rules.h"

namespace quillo {

class VirusDatabase;
struct RealTimeProtectionOptions;

// The checks of one protection worker, driven either by walking the watched folders over
// and over, or by the changes a watcher reports. Both give the same detections: a new file,
// or one whose size changed, is checked; a threat left in place is detected again each time
// more than `recheck_seconds` after the check before; a key met twice in one cycle is
// checked once. With changes, a threat is detected again from its last verdict (a round
// judges with the signatures of its start; new ones start protection again), so an
// unchanged file is never read twice, and a file that changed is checked at once, a
// same-size rewrite included.
class ProtectionRound {
 public:
  // Told of detections as they are made: one at a time, and a round's reminders in batches.
  using OnDetections = std::function<void(std::vector<Detection>&& found)>;

  using Pause = std::function<void(std::chrono::nanoseconds)>;
  // Nothing under an exclusion is checked or walked; after a check, `pause` keeps the
  // worker within its processor share.
  // `stopped` true ends the reading of an archive early.
  ProtectionRound(const VirusDatabase& virus_db, const RealTimeProtectionOptions& options,
                  ScanRules rules, OnDetections on_detections, Pause pause = {},
                  std::function<bool()> stopped = {});

  // One cycle of the walk over every watched folder: a file is checked when its key is new
  // or its last check is older than the recheck age.
  Status walk_cycle(const FileWalker::KeepGoing& keep_going);

  // Watches the watched folders with `watcher`, then walks them once as the first cycle.
  // Parts the watcher cannot watch are walked at each reminder instead.
  Status start_watching(ChangeWatcher& watcher, const FileWalker::KeepGoing& keep_going);
  // Checks what the watcher reported; true when changes were lost and a reconciliation is
  // due.
  bool take(const std::vector<ChangeEvent>& events, const FileWalker::KeepGoing& keep_going);
  // Once a cycle: threats left in place are detected again, and the unwatched parts walked.
  // Both this and the walk's cycle first look for removable volumes plugged in or taken
  // away: a new one is walked at once (every file is new) and then at every cycle, unless it lies
  // below a watched folder (whose watcher follows it as it is mounted). A volume is not watched, so
  // the system may still eject it.
  Status remind(const FileWalker::KeepGoing& keep_going);
  // Watches everything again and walks it all, checking only keys never seen: for what the
  // notifications missed.
  Status reconcile(const FileWalker::KeepGoing& keep_going);

  std::size_t tracked_keys() const { return last_check_.size(); }
  // The table of keys, the threats held for reminders and the watcher's bookkeeping.
  std::size_t memory_bytes() const;
  const std::vector<std::filesystem::path>& walked_parts() const { return walked_parts_; }
  // The removable volumes this round walks itself.
  std::vector<std::filesystem::path> walked_volumes() const;

 private:
  enum class Rule {
    walk,     // new key, or checked longer ago than the recheck age
    changed,  // always
    unseen,   // new key only
  };
  struct Threat {
    std::uintmax_t size;
    std::string reason;
    double checked_at;
    // Changed again within a round of its last check: checked at the next round, so a
    // threat written over and over is reported once a round, as the walk meets it.
    bool changed_since = false;
  };

  double now() const;
  double round_seconds() const;
  WalkOptions walk_options() const;
  bool watched_root(const std::filesystem::path& folder) const;
  Status walk_folders(const std::vector<std::filesystem::path>& folders, Rule rule,
                      const FileWalker::KeepGoing& keep_going);
  void check(const FileWalker::FileAt& file, Rule rule);
  void check_path(const std::filesystem::path& path, Rule rule);
  void verify(const FileWalker::FileAt& file, std::uintmax_t size, std::uint64_t key);
  void detected(const std::filesystem::path& path, const std::string& reason);
  void forget_below(const std::filesystem::path& path);
  void add_trees();
  // Notes the volumes plugged in and taken away since the last look.
  void follow_volumes();
  // The watched folders with the volumes walked here.
  std::vector<std::filesystem::path> walked_roots() const;

  const RealTimeProtectionOptions& options_;
  FileChecker checker_;  // the signatures of the worker's start
  ScanRules rules_;
  OnDetections on_detections_;
  Pause pause_;
  std::function<bool()> keep_going_;
  CpuBudget budget_;
  LastCheckTable last_check_;
  std::unordered_map<std::string, Threat> threats_;
  ChangeWatcher* watcher_ = nullptr;
  std::vector<std::filesystem::path> walked_parts_;
  struct Volume {
    std::filesystem::path root;
    bool walked;  // false: it lies below a watched folder
  };
  std::vector<Volume> volumes_;
  // The files checked in the batch of changes being taken.
  std::unordered_set<std::string> batch_;
  // The link loops said so far.
  std::unordered_set<std::string> link_loops_;
  double now_ = 0;
};

}  // namespace quillo
