#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/change_watcher.h"
#include "platform/cpu_budget.h"
#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "platform/result.h"
#include "protection/alert_log.h"
#include "protection/last_check_table.h"
#include "scan/file_checker.h"
#include "scan/scan_rules.h"

namespace quillo {

class VirusDatabase;
class VerdictCache;
struct SignatureSet;
struct RealTimeProtectionOptions;

// The checks of one protection worker, driven either by walking the watched folders over
// and over, or by the changes a watcher reports. Both give the same detections: a new file,
// or one whose size changed, is checked; a threat left in place is detected again each time
// more than `recheck_seconds` after the check before; a key met twice in one cycle is
// checked once. With changes, a threat is detected again from its last verdict, so an
// unchanged file is never read twice, and a file that changed is checked at once, a
// same-size rewrite included.
//
// Two threads may share a round: the events' thread (watch, take, remind_threats, rewatch)
// and the walk's (walk_cycle, walk_parts, walk_unseen), so that a walk never holds a change
// back. Each has its own checker and processor budget; the tables are shared under a lock
// held only between files. The one-thread forms (start_watching, remind, reconcile) do both
// halves in turn.
class ProtectionRound {
 public:
  // Told of detections as they are made: one at a time, and a round's reminders in batches.
  using OnDetections = std::function<void(std::vector<Detection>&& found)>;

  using Pause = std::function<void(std::chrono::nanoseconds)>;
  // Nothing under an exclusion is checked or walked; after a check, `pause` keeps the
  // thread within its processor share.
  // `stopped` true ends the reading of an archive early.
  ProtectionRound(const VirusDatabase& virus_db, const RealTimeProtectionOptions& options,
                  ScanRules rules, OnDetections on_detections, Pause pause = {},
                  std::function<bool()> stopped = {});
  ~ProtectionRound();

  // One cycle of the walk over every watched folder: a file is checked when its key is new
  // or its last check is older than the recheck age.
  Status walk_cycle(const FileWalker::KeepGoing& keep_going);

  // Watches the watched folders with `watcher`; parts it cannot watch are walked at each
  // reminder instead. Watches come first, so nothing changed during the first walk goes
  // unreported.
  void watch(ChangeWatcher& watcher);
  // watch, then the first walk_cycle.
  Status start_watching(ChangeWatcher& watcher, const FileWalker::KeepGoing& keep_going);
  // Checks what the watcher reported; true when changes were lost and a reconciliation is
  // due.
  bool take(const std::vector<ChangeEvent>& events, const FileWalker::KeepGoing& keep_going);
  // Once a cycle: remind_threats, then walk_parts.
  Status remind(const FileWalker::KeepGoing& keep_going);
  // Threats left in place are detected again; one changed since is checked again.
  void remind_threats(const FileWalker::KeepGoing& keep_going);
  // The unwatched parts walked. Both this and the walk's cycle first look for removable
  // volumes plugged in or taken away: a new one is walked at once (every file is new) and
  // then at every cycle, unless it lies below a watched folder (whose watcher follows it as
  // it is mounted). A volume is not watched, so the system may still eject it.
  Status walk_parts(const FileWalker::KeepGoing& keep_going);
  // rewatch, then walk_unseen: for what the notifications missed.
  Status reconcile(const FileWalker::KeepGoing& keep_going);
  // Watches everything again.
  void rewatch();
  // Walks everything, checking only keys never seen.
  Status walk_unseen(const FileWalker::KeepGoing& keep_going);

  // New signatures, new rules or both for the running round, taken by each thread before
  // its next file: every file is judged again at its next walk and every threat held at the
  // next reminder, with no restart.
  void renew(std::shared_ptr<const SignatureSet> signatures, std::optional<ScanRules> rules);
  // Verdicts kept by file version: a file judged clean with the same signatures is not read
  // again, and after new hash lists only its known digests are looked up. Shared by both
  // threads; may be null.
  void set_cache(VerdictCache* cache) { cache_ = cache; }
  // Files whose content was read to judge them.
  std::uint64_t content_reads() const { return content_reads_; }
  // The walk's own pause, when it runs on a thread of its own.
  void set_walk_pause(Pause pause) { walk_.pause = std::move(pause); }

  std::size_t tracked_keys() const;
  // The table of keys, the threats held for reminders and the watcher's bookkeeping; the
  // events' thread's alone while the other thread runs.
  std::size_t memory_bytes() const;
  std::vector<std::filesystem::path> walked_parts() const;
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
  // What one thread judges with: taken again from the shared state when it was renewed.
  struct Lane {
    bool events = false;
    std::unique_ptr<FileChecker> checker;
    std::shared_ptr<const ScanRules> rules;
    std::unique_ptr<CpuBudget> budget;
    Pause pause;
    double now = 0;
    std::uint64_t generation = 0;
  };

  double now() const;
  double round_seconds() const;
  void refresh(Lane& lane);
  WalkOptions walk_options(const Lane& lane) const;
  bool watched_root(const std::filesystem::path& folder, const Lane& lane) const;
  Status walk_folders(const std::vector<std::filesystem::path>& folders, Rule rule,
                      const FileWalker::KeepGoing& keep_going);
  void check(const FileWalker::FileAt& file, Rule rule, Lane& lane);
  void check_path(const std::filesystem::path& path, Rule rule, Lane& lane);
  void verify(const FileWalker::FileAt& file, const EntryInfo& info, std::uint64_t key, Lane& lane);
  // The verdict on a file whose content the cache knows to be clean with the lane's
  // signatures, without reading it; empty when it must be read.
  std::optional<CheckVerdict> cached_verdict(const FileWalker::FileAt& file, const EntryInfo& info,
                                             Lane& lane);
  // `kept` tells whether the cache holds the file's verdict now, so that a walk need not
  // remember when it looked: its next look costs no reading either.
  CheckVerdict judge(const FileWalker::FileAt& file, const EntryInfo& info, Lane& lane, bool& kept);
  void detected(const std::filesystem::path& path, const std::string& reason);
  // Under mutex_.
  void forget_below(const std::filesystem::path& path);
  void add_trees();
  // Notes the volumes plugged in and taken away since the last look; the walk's thread.
  void follow_volumes();
  // The watched folders with the volumes walked here.
  std::vector<std::filesystem::path> walked_roots() const;

  const RealTimeProtectionOptions& options_;
  OnDetections on_detections_;
  std::function<bool()> keep_going_;
  Lane events_;
  Lane walk_;

  // Guards what both threads share: the signatures and rules to take, the tables, the
  // unwatched parts and the link loops said.
  mutable std::mutex mutex_;
  std::shared_ptr<const SignatureSet> signatures_;
  std::shared_ptr<const ScanRules> rules_;
  std::atomic<std::uint64_t> generation_{1};
  LastCheckTable last_check_;
  std::unordered_map<std::string, Threat> threats_;
  std::vector<std::filesystem::path> walked_parts_;
  std::unordered_set<std::string> link_loops_;

  VerdictCache* cache_ = nullptr;
  std::atomic<std::uint64_t> content_reads_{0};
  ChangeWatcher* watcher_ = nullptr;  // the events' thread's
  // The files checked in the batch of changes being taken; the events' thread's.
  std::unordered_set<std::string> batch_;
  struct Volume {
    std::filesystem::path root;
    bool walked;  // false: it lies below a watched folder
  };
  std::vector<Volume> volumes_;  // the walk's thread's
};

}  // namespace quillo
