#include "protection/protection_round.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/console.h"
#include "platform/fs_ops.h"
#include "platform/path_names.h"
#include "protection/realtime_protection.h"
#include "protection/verdict_cache.h"
#include "scan/content_facts.h"
#include "scan/signature_set.h"
#include "scan/virus_database.h"

namespace quillo {
namespace {

// Reminders handed on together: one time, one write of the log, one hand-over to the console.
constexpr std::size_t REMINDER_BATCH = 1024;

// Looks at a round's files by their paths, holding each folder open while its files follow
// one another: a name looked up in a held folder costs less than a whole path.
class FolderByFolder {
 public:
  Result<EntryInfo> look(const std::string& path) {
    const std::size_t cut = path.find_last_of(PATH_SEPARATORS);
    if (cut == std::string::npos || cut + 1 == path.size())
      return entry_info(utf8_path(path), true);
    // "/" and "C:\" keep their separator.
    const std::size_t end = cut == 0 || path[cut - 1] == ':' ? cut + 1 : cut;
    const std::string_view parent(path.data(), end);
    if (parent != held_text_) {
      held_text_ = parent;
      held_ = hold_folder(utf8_path(parent));
    }
    // A folder that is a link or gone: the whole path, as the checks take it.
    if (!held_.valid()) return entry_info(utf8_path(path), true);
    return entry_info_at(held_.get(), utf8_path(path.substr(cut + 1)).c_str(), true);
  }

 private:
  std::string held_text_;
  UniqueFolder held_;
};

// A file as the table knows it: its path and its size, so a file that grows is new.
std::uint64_t key_of(const std::string& path, std::uintmax_t size) {
  thread_local std::string file_key;  // made once: every file checked or reminded has a key
  file_key.assign(path).append(1, ':').append(std::to_string(size));
  return LastCheckTable::hash_key(file_key);
}

}  // namespace

namespace {

// The rules a round judges with: volumes not to be followed are excluded like folders.
std::shared_ptr<const ScanRules> round_rules(ScanRules rules,
                                             const RealTimeProtectionOptions& options) {
  if (!rules.removable_volumes) {
    for (const std::filesystem::path& folder : options.removable_volume_folders) {
      rules.exclusions.add(folder);
    }
  }
  return std::make_shared<const ScanRules>(std::move(rules));
}

}  // namespace

ProtectionRound::ProtectionRound(const VirusDatabase& virus_db,
                                 const RealTimeProtectionOptions& options, ScanRules rules,
                                 OnDetections on_detections, Pause pause,
                                 std::function<bool()> stopped)
    : options_(options),
      on_detections_(std::move(on_detections)),
      keep_going_([stopped = std::move(stopped)] { return !stopped || !stopped(); }),
      signatures_(virus_db.snapshot()),
      rules_(round_rules(std::move(rules), options)) {
  events_.events = true;
  events_.pause = pause;
  walk_.pause = std::move(pause);
  refresh(events_);
  refresh(walk_);
}

ProtectionRound::~ProtectionRound() = default;

void ProtectionRound::refresh(Lane& lane) {
  const std::uint64_t generation = generation_.load();
  if (lane.generation == generation) return;
  std::shared_ptr<const SignatureSet> signatures;
  std::shared_ptr<const ScanRules> rules;
  {
    std::lock_guard lock(mutex_);
    signatures = signatures_;
    rules = rules_;
    lane.generation = generation_.load();
  }
  if (!lane.checker || &lane.checker->signatures() != signatures.get()) {
    lane.checker = std::make_unique<FileChecker>(std::move(signatures));
  }
  if (!lane.rules || !lane.budget || lane.rules->cpu_percent != rules->cpu_percent) {
    // Made on the thread it measures: its clock is that thread's.
    lane.budget =
        std::make_unique<CpuBudget>(rules->cpu_percent, options_.thread_cpu, options_.steady_now);
  }
  lane.rules = std::move(rules);
}

void ProtectionRound::renew(std::shared_ptr<const SignatureSet> signatures,
                            std::optional<ScanRules> rules) {
  std::lock_guard lock(mutex_);
  if (signatures) signatures_ = std::move(signatures);
  if (rules) {
    rules_ = round_rules(std::move(*rules), options_);
    // What is excluded now is no longer reminded of.
    std::erase_if(threats_, [&](const auto& entry) {
      return rules_->exclusions.covers(utf8_path(entry.first));
    });
  }
  last_check_ = LastCheckTable();
  for (auto& entry : threats_) entry.second.changed_since = true;
  ++generation_;
}

double ProtectionRound::round_seconds() const {
  return std::chrono::duration<double>(options_.cycle_pause).count();
}

double ProtectionRound::now() const {
  return std::chrono::duration<double>(options_.steady_now().time_since_epoch()).count();
}

WalkOptions ProtectionRound::walk_options(const Lane& lane) const {
  // The program's own data is never watched: the vault holds threats the user put away.
  WalkOptions walk_options;
  if (const std::optional<FolderId> data = folder_identity(options_.data_folder)) {
    walk_options.skip_folders.push_back(*data);
  }
  walk_options.exclusions = lane.rules->exclusions;
  return walk_options;
}

bool ProtectionRound::watched_root(const std::filesystem::path& folder, const Lane& lane) const {
  if (lane.rules->exclusions.covers(folder) || !is_folder(folder)) return false;
  const std::optional<FolderId> data = folder_identity(options_.data_folder);
  return !(data && lies_in_folder(folder, *data));
}

Status ProtectionRound::walk_folders(const std::vector<std::filesystem::path>& folders, Rule rule,
                                     const FileWalker::KeepGoing& keep_going) {
  refresh(walk_);
  walk_.now = now();
  const WalkOptions options = walk_options(walk_);
  for (const std::filesystem::path& folder : folders) {
    if (keep_going && !keep_going()) break;
    if (!watched_root(folder, walk_)) continue;
    const Status walked = FileWalker::walk_at(
        folder,
        [&](const FileWalker::FileAt& file) {
          if (options_.walk_gate) options_.walk_gate(file.path);
          check(file, rule, walk_);
        },
        keep_going, options);
    if (!walked) return walked;
  }
  return {};
}

Status ProtectionRound::walk_cycle(const FileWalker::KeepGoing& keep_going) {
  follow_volumes();
  return walk_folders(walked_roots(), Rule::walk, keep_going);
}

std::vector<std::filesystem::path> ProtectionRound::walked_volumes() const {
  std::vector<std::filesystem::path> walked;
  for (const Volume& volume : volumes_) {
    if (volume.walked) walked.push_back(volume.root);
  }
  return walked;
}

std::vector<std::filesystem::path> ProtectionRound::walked_parts() const {
  std::lock_guard lock(mutex_);
  return walked_parts_;
}

std::vector<std::filesystem::path> ProtectionRound::walked_roots() const {
  std::vector<std::filesystem::path> roots = options_.watched_directories;
  for (std::filesystem::path& volume : walked_volumes()) roots.push_back(std::move(volume));
  return roots;
}

void ProtectionRound::follow_volumes() {
  refresh(walk_);
  if (!walk_.rules->removable_volumes || !options_.removable_volumes) return;
  std::vector<std::filesystem::path> mounted = options_.removable_volumes();
  for (std::filesystem::path& root : mounted) root.make_preferred();
  const auto is_mounted = [&](const Volume& volume) {
    return std::find(mounted.begin(), mounted.end(), volume.root) != mounted.end();
  };
  for (const Volume& volume : volumes_) {
    if (is_mounted(volume)) continue;
    {
      std::lock_guard lock(mutex_);
      forget_below(volume.root);
    }
    console_line("🔌 移动存储设备已移除: " + utf8_text(volume.root));
  }
  std::erase_if(volumes_, [&](const Volume& volume) { return !is_mounted(volume); });
  for (const std::filesystem::path& root : mounted) {
    const auto same = [&](const Volume& volume) { return volume.root == root; };
    if (std::any_of(volumes_.begin(), volumes_.end(), same)) continue;
    if (walk_.rules->exclusions.covers(root) || !is_folder(root)) continue;
    bool below_watched = false;
    for (const std::filesystem::path& folder : options_.watched_directories) {
      below_watched = below_watched || (lies_below(normal_absolute(root).native(),
                                                   normal_absolute(folder).native()) &&
                                        watched_root(folder, walk_));
    }
    volumes_.push_back({root, !below_watched});
    console_line("🔌 发现移动存储设备，实时防护将检查其中的文件: " + utf8_text(root));
  }
}

void ProtectionRound::add_trees() {
  refresh(events_);
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& folder : options_.watched_directories) {
    if (watched_root(folder, events_)) watcher_->add_tree(folder, parts);
  }
  std::lock_guard lock(mutex_);
  walked_parts_ = std::move(parts);
}

void ProtectionRound::watch(ChangeWatcher& watcher) {
  watcher_ = &watcher;
  add_trees();
}

Status ProtectionRound::start_watching(ChangeWatcher& watcher,
                                       const FileWalker::KeepGoing& keep_going) {
  watch(watcher);
  return walk_cycle(keep_going);
}

bool ProtectionRound::take(const std::vector<ChangeEvent>& events,
                           const FileWalker::KeepGoing& keep_going) {
  refresh(events_);
  events_.now = now();
  batch_.clear();
  bool lost = false;
  for (const ChangeEvent& event : events) {
    if (keep_going && !keep_going()) break;
    if (event.kind != ChangeEvent::Kind::overflow && event.kind != ChangeEvent::Kind::removed &&
        events_.rules->exclusions.covers(event.path)) {
      continue;
    }
    switch (event.kind) {
      case ChangeEvent::Kind::changed: {
        if (batch_.count(utf8_text(event.path))) break;
        {
          std::lock_guard lock(mutex_);
          const auto known = threats_.find(utf8_text(event.path));
          if (known != threats_.end() && events_.now - known->second.checked_at < round_seconds()) {
            known->second.changed_since = true;
            break;
          }
        }
        check_path(event.path, Rule::changed, events_);
        break;
      }
      case ChangeEvent::Kind::removed: {
        std::lock_guard lock(mutex_);
        forget_below(event.path);
        break;
      }
      case ChangeEvent::Kind::unwatched: {
        // A folder made again and again is still walked once a round.
        std::lock_guard lock(mutex_);
        if (std::find(walked_parts_.begin(), walked_parts_.end(), event.path) ==
            walked_parts_.end()) {
          walked_parts_.push_back(event.path);
        }
        break;
      }
      case ChangeEvent::Kind::rescan: {
        const WalkOptions options = walk_options(events_);
        (void)FileWalker::walk_at(
            event.path,
            [&](const FileWalker::FileAt& file) {
              if (!batch_.count(utf8_text(file.path))) check(file, Rule::changed, events_);
            },
            keep_going, options);
        break;
      }
      case ChangeEvent::Kind::overflow:
        lost = true;
        break;
    }
  }
  batch_.clear();
  return lost;
}

Status ProtectionRound::remind(const FileWalker::KeepGoing& keep_going) {
  remind_threats(keep_going);
  if (keep_going && !keep_going()) return {};
  return walk_parts(keep_going);
}

void ProtectionRound::remind_threats(const FileWalker::KeepGoing& keep_going) {
  refresh(events_);
  events_.now = now();
  const double now = events_.now;
  // The threats due, folder by folder, copied out: the walk's thread may change the table
  // meanwhile.
  struct Due {
    std::string path;
    std::uintmax_t size;
    std::string reason;
    bool changed_since;
  };
  std::vector<Due> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, threat] : threats_) {
      if (threat.changed_since || now - threat.checked_at > options_.recheck_seconds) {
        due.push_back({path, threat.size, threat.reason, threat.changed_since});
      }
    }
  }
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.path < b.path; });
  FolderByFolder files;
  std::vector<Detection> reminders;
  const auto hand_on = [&] {
    if (reminders.empty()) return;
    on_detections_(std::move(reminders));
    reminders.clear();
  };
  for (const Due& threat : due) {
    if (keep_going && !keep_going()) break;
    const Result<EntryInfo> info = files.look(threat.path);
    if (!info) {
      // Gone, or made a link loop: nothing there to remind of.
      if (info.is(std::errc::no_such_file_or_directory) || info.is(std::errc::not_a_directory) ||
          info.is(std::errc::too_many_symbolic_link_levels)) {
        std::lock_guard lock(mutex_);
        threats_.erase(threat.path);
      }
      continue;
    }
    const std::uintmax_t size = info.value().size;
    if (threat.changed_since || size != threat.size) {
      {
        std::lock_guard lock(mutex_);
        const auto held = threats_.find(threat.path);
        if (held != threats_.end()) held->second.changed_since = false;
      }
      hand_on();  // the reminders before it come first
      check_path(utf8_path(threat.path), Rule::changed, events_);  // changed since its check
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      const auto held = threats_.find(threat.path);
      if (held == threats_.end()) continue;  // judged clean meanwhile
      held->second.checked_at = now;
      last_check_.store(key_of(threat.path, size), now);
    }
    reminders.push_back({utf8_path(threat.path), threat.reason});
    if (reminders.size() >= REMINDER_BATCH) hand_on();
  }
  hand_on();
}

Status ProtectionRound::walk_parts(const FileWalker::KeepGoing& keep_going) {
  follow_volumes();
  std::vector<std::filesystem::path> walked = walked_parts();
  for (std::filesystem::path& volume : walked_volumes()) walked.push_back(std::move(volume));
  return walk_folders(walked, Rule::walk, keep_going);
}

Status ProtectionRound::reconcile(const FileWalker::KeepGoing& keep_going) {
  rewatch();
  return walk_unseen(keep_going);
}

void ProtectionRound::rewatch() {
  if (!watcher_) return;
  watcher_->clear();
  add_trees();
}

Status ProtectionRound::walk_unseen(const FileWalker::KeepGoing& keep_going) {
  return walk_folders(walked_roots(), Rule::unseen, keep_going);
}

void ProtectionRound::check_path(const std::filesystem::path& path, Rule rule, Lane& lane) {
  const UniqueFolder folder = hold_folder(path.parent_path());
  if (!folder.valid()) return;  // gone again, or no longer a folder
  const std::filesystem::path name = path.filename();
  check(FileWalker::FileAt{folder.get(), name.c_str(), path}, rule, lane);
}

void ProtectionRound::check(const FileWalker::FileAt& file, Rule rule, Lane& lane) {
  refresh(lane);
  const std::filesystem::path& path = file.path;
  const Result<EntryInfo> info = entry_info_at(file.folder_fd, file.name, true);
  if (!info) {
    // A file gone between the listing and this read is simply no longer there to watch.
    if (info.is(std::errc::no_such_file_or_directory) || info.is(std::errc::not_a_directory)) {
      return;
    }
    // Any user can leave a link loop where a walk meets it each round: it names no file, so
    // it is said once a run and passed over.
    if (info.is(std::errc::too_many_symbolic_link_levels)) {
      bool first = false;
      {
        std::lock_guard lock(mutex_);
        first = link_loops_.insert(utf8_text(path)).second;
      }
      if (first) {
        const std::string line = LINK_LOOP_SKIPPED + utf8_text(path);
        console_line(line);
        if (options_.on_warning) options_.on_warning(line);
      }
      return;
    }
    console_line("❌ 实时监控出错: " + info.error() + ": " + utf8_text(path));
    return;
  }
  if (info.value().kind == EntryKind::folder) return;  // a link to a folder, reported by its name
  const std::uintmax_t size = info.value().size;
  const std::uint64_t key = key_of(utf8_text(path), size);
  if (rule != Rule::changed) {
    std::lock_guard lock(mutex_);
    double checked_at = 0;
    if (last_check_.find(key, checked_at) &&
        (rule == Rule::unseen || !(lane.now - checked_at > options_.recheck_seconds))) {
      return;
    }
  }
  verify(file, info.value(), key, lane);
}

std::optional<CheckVerdict> ProtectionRound::cached_verdict(const FileWalker::FileAt& file,
                                                            const EntryInfo& info, Lane& lane) {
  if (!cache_ || info.kind != EntryKind::regular) return std::nullopt;
  const FileIdentity id = identity_of(info);
  const VerdictCache::Wait wait = lane.events ? VerdictCache::Wait::no : VerdictCache::Wait::yes;
  std::optional<CachedVerdict> known = cache_->find(id, wait);
  if (!known) return std::nullopt;
  const SignatureSet& set = lane.checker->signatures();
  const VerdictRules& rules = lane.rules->verdict;
  // Rules or content settings changed since: the content must be read again.
  if (known->rules_generation != set.content_generation(rules)) return std::nullopt;
  if (known->generation != set.digest_generation()) {
    // Other digest lists: the file's own digests tell whether any of them may name it.
    const ContentFacts facts = facts_of(*known);
    if (set.may_name(facts, verdict_file_name(file.path), info.size, rules)) return std::nullopt;
    known->generation = set.digest_generation();
    cache_->store(id, *known, wait);
  }
  return lane.checker->check_name_only(file.path, rules, (known->flags & VERDICT_ARCHIVE) != 0);
}

CheckVerdict ProtectionRound::judge(const FileWalker::FileAt& file, const EntryInfo& info,
                                    Lane& lane, bool& kept) {
  kept = false;
  if (std::optional<CheckVerdict> known = cached_verdict(file, info, lane)) {
    kept = true;
    return *known;
  }
  ++content_reads_;
  if (options_.on_content_read) options_.on_content_read(file.path);
  if (!cache_ || info.kind != EntryKind::regular) {
    return lane.checker->check_at(file.folder_fd, file.name, file.path, lane.rules->verdict,
                                  keep_going_);
  }
  ContentFacts facts;
  const CheckVerdict verdict = lane.checker->check_at(file.folder_fd, file.name, file.path,
                                                      lane.rules->verdict, keep_going_, &facts);
  // Kept only for the version that was read: a file changed while it was read is judged
  // again at its next look.
  const Result<EntryInfo> after = entry_info_at(file.folder_fd, file.name, true);
  if (facts.content_judged && after && identity_of(after.value()) == identity_of(info)) {
    const SignatureSet& set = lane.checker->signatures();
    CachedVerdict known = verdict_of(facts);
    known.generation = set.digest_generation();
    known.rules_generation = set.content_generation(lane.rules->verdict);
    kept = cache_->store(identity_of(info), known,
                         lane.events ? VerdictCache::Wait::no : VerdictCache::Wait::yes);
  }
  return verdict;
}

void ProtectionRound::verify(const FileWalker::FileAt& file, const EntryInfo& info,
                             std::uint64_t key, Lane& lane) {
  const std::uintmax_t size = info.size;
  if (lane.events && watcher_) batch_.insert(utf8_text(file.path));
  const std::string& text = utf8_text(file.path);
  CheckVerdict verdict;
  bool report = false;
  bool kept = false;
  for (;;) {
    verdict = judge(file, info, lane, kept);
    if (lane.pause) {
      if (const std::chrono::nanoseconds due = lane.budget->due(); due.count() > 0) lane.pause(due);
    }
    std::unique_lock lock(mutex_);
    // Renewed meanwhile: judged again with what was renewed, as the walk would no longer.
    if (lane.generation != generation_.load()) {
      lock.unlock();
      refresh(lane);
      continue;
    }
    report = verdict.is_threat;
    if (verdict.is_threat && watcher_) {
      // The same threat reported again within its recheck age (a second close of the same
      // file, or the walk meeting what a change reported) is the detection already made.
      const auto known = threats_.find(text);
      if (known != threats_.end() && known->second.size == size &&
          known->second.reason == verdict.reason &&
          !(lane.now - known->second.checked_at > options_.recheck_seconds)) {
        report = false;
      } else {
        threats_[text] = Threat{size, verdict.reason, lane.now};
      }
    } else if (watcher_) {
      threats_.erase(text);
    }
    // A file the cache holds costs only a look at its facts next time: the walk need not
    // remember it too, which would take as much room again.
    if (!kept) last_check_.store(key, lane.now);
    break;
  }
  if (report) detected(file.path, verdict.reason);
}

void ProtectionRound::detected(const std::filesystem::path& path, const std::string& reason) {
  on_detections_({Detection{path, reason}});
}

void ProtectionRound::forget_below(const std::filesystem::path& path) {
  const std::string& gone = utf8_text(path);
  std::erase_if(threats_, [&](const auto& entry) {
    const std::string& p = entry.first;
    return p == gone || (p.size() > gone.size() && p.compare(0, gone.size(), gone) == 0 &&
                         PATH_SEPARATORS.find(p[gone.size()]) != std::string_view::npos);
  });
}

std::size_t ProtectionRound::tracked_keys() const {
  std::lock_guard lock(mutex_);
  return last_check_.size();
}

std::size_t ProtectionRound::memory_bytes() const {
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mutex_);
    bytes = last_check_.memory_bytes();
    for (const auto& [path, threat] : threats_) {
      bytes += 96 + path.size() + threat.reason.size();
    }
    for (const std::string& loop : link_loops_) bytes += 32 + loop.size();
  }
  if (watcher_) bytes += watcher_->memory_bytes();
  return bytes;
}

}  // namespace quillo
