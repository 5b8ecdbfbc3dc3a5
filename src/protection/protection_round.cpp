#include "protection/protection_round.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/console.h"
#include "platform/fs_ops.h"
#include "platform/path_names.h"
#include "protection/realtime_protection.h"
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

ProtectionRound::ProtectionRound(const VirusDatabase& virus_db,
                                 const RealTimeProtectionOptions& options, ScanRules rules,
                                 OnDetections on_detections, Pause pause,
                                 std::function<bool()> stopped)
    : options_(options),
      checker_(virus_db.snapshot()),
      rules_(std::move(rules)),
      on_detections_(std::move(on_detections)),
      pause_(std::move(pause)),
      keep_going_([stopped = std::move(stopped)] { return !stopped || !stopped(); }),
      budget_(rules_.cpu_percent, options.thread_cpu, options.steady_now) {
  if (!rules_.removable_volumes) {
    for (const std::filesystem::path& folder : options.removable_volume_folders) {
      rules_.exclusions.add(folder);
    }
  }
}

double ProtectionRound::round_seconds() const {
  return std::chrono::duration<double>(options_.cycle_pause).count();
}

double ProtectionRound::now() const {
  return std::chrono::duration<double>(options_.steady_now().time_since_epoch()).count();
}

WalkOptions ProtectionRound::walk_options() const {
  // The program's own data is never watched: the vault holds threats the user put away.
  WalkOptions walk_options;
  if (const std::optional<FolderId> data = folder_identity(options_.data_folder)) {
    walk_options.skip_folders.push_back(*data);
  }
  walk_options.exclusions = rules_.exclusions;
  return walk_options;
}

bool ProtectionRound::watched_root(const std::filesystem::path& folder) const {
  if (rules_.exclusions.covers(folder) || !is_folder(folder)) return false;
  const std::optional<FolderId> data = folder_identity(options_.data_folder);
  return !(data && lies_in_folder(folder, *data));
}

Status ProtectionRound::walk_folders(const std::vector<std::filesystem::path>& folders, Rule rule,
                                     const FileWalker::KeepGoing& keep_going) {
  now_ = now();
  const WalkOptions options = walk_options();
  for (const std::filesystem::path& folder : folders) {
    if (keep_going && !keep_going()) break;
    if (!watched_root(folder)) continue;
    const Status walked = FileWalker::walk_at(
        folder, [&](const FileWalker::FileAt& file) { check(file, rule); }, keep_going, options);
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

std::vector<std::filesystem::path> ProtectionRound::walked_roots() const {
  std::vector<std::filesystem::path> roots = options_.watched_directories;
  for (std::filesystem::path& volume : walked_volumes()) roots.push_back(std::move(volume));
  return roots;
}

void ProtectionRound::follow_volumes() {
  if (!rules_.removable_volumes || !options_.removable_volumes) return;
  std::vector<std::filesystem::path> mounted = options_.removable_volumes();
  for (std::filesystem::path& root : mounted) root.make_preferred();
  const auto is_mounted = [&](const Volume& volume) {
    return std::find(mounted.begin(), mounted.end(), volume.root) != mounted.end();
  };
  for (const Volume& volume : volumes_) {
    if (is_mounted(volume)) continue;
    forget_below(volume.root);
    console_line("🔌 移动存储设备已移除: " + utf8_text(volume.root));
  }
  std::erase_if(volumes_, [&](const Volume& volume) { return !is_mounted(volume); });
  for (const std::filesystem::path& root : mounted) {
    const auto same = [&](const Volume& volume) { return volume.root == root; };
    if (std::any_of(volumes_.begin(), volumes_.end(), same)) continue;
    if (rules_.exclusions.covers(root) || !is_folder(root)) continue;
    bool below_watched = false;
    for (const std::filesystem::path& folder : options_.watched_directories) {
      below_watched = below_watched || (lies_below(normal_absolute(root).native(),
                                                   normal_absolute(folder).native()) &&
                                        watched_root(folder));
    }
    volumes_.push_back({root, !below_watched});
    console_line("🔌 发现移动存储设备，实时防护将检查其中的文件: " + utf8_text(root));
  }
}

void ProtectionRound::add_trees() {
  walked_parts_.clear();
  for (const std::filesystem::path& folder : options_.watched_directories) {
    if (watched_root(folder)) watcher_->add_tree(folder, walked_parts_);
  }
}

Status ProtectionRound::start_watching(ChangeWatcher& watcher,
                                       const FileWalker::KeepGoing& keep_going) {
  watcher_ = &watcher;
  // Watches first, so that nothing changed during the first walk goes unreported.
  add_trees();
  return walk_cycle(keep_going);
}

bool ProtectionRound::take(const std::vector<ChangeEvent>& events,
                           const FileWalker::KeepGoing& keep_going) {
  now_ = now();
  batch_.clear();
  bool lost = false;
  for (const ChangeEvent& event : events) {
    if (keep_going && !keep_going()) break;
    if (event.kind != ChangeEvent::Kind::overflow && event.kind != ChangeEvent::Kind::removed &&
        rules_.exclusions.covers(event.path)) {
      continue;
    }
    switch (event.kind) {
      case ChangeEvent::Kind::changed: {
        if (batch_.count(utf8_text(event.path))) break;
        const auto known = threats_.find(utf8_text(event.path));
        if (known != threats_.end() && now_ - known->second.checked_at < round_seconds()) {
          known->second.changed_since = true;
          break;
        }
        check_path(event.path, Rule::changed);
        break;
      }
      case ChangeEvent::Kind::removed:
        forget_below(event.path);
        break;
      case ChangeEvent::Kind::unwatched:
        // A folder made again and again is still walked once a round.
        if (std::find(walked_parts_.begin(), walked_parts_.end(), event.path) ==
            walked_parts_.end()) {
          walked_parts_.push_back(event.path);
        }
        break;
      case ChangeEvent::Kind::rescan: {
        const WalkOptions options = walk_options();
        (void)FileWalker::walk_at(
            event.path,
            [&](const FileWalker::FileAt& file) {
              if (!batch_.count(utf8_text(file.path))) check(file, Rule::changed);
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
  now_ = now();
  // The threats due, folder by folder. Only the threat at hand may leave the table while
  // they are gone through, so the others stay where they are.
  std::vector<decltype(threats_)::value_type*> due;
  for (auto& entry : threats_) {
    const Threat& threat = entry.second;
    if (threat.changed_since || now_ - threat.checked_at > options_.recheck_seconds) {
      due.push_back(&entry);
    }
  }
  std::sort(due.begin(), due.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  FolderByFolder files;
  std::vector<Detection> reminders;
  const auto hand_on = [&] {
    if (reminders.empty()) return;
    on_detections_(std::move(reminders));
    reminders.clear();
  };
  for (auto* entry : due) {
    if (keep_going && !keep_going()) break;
    const std::string& path = entry->first;
    Threat& threat = entry->second;
    const Result<EntryInfo> info = files.look(path);
    if (!info) {
      // Gone, or made a link loop: nothing there to remind of.
      if (info.is(std::errc::no_such_file_or_directory) || info.is(std::errc::not_a_directory) ||
          info.is(std::errc::too_many_symbolic_link_levels)) {
        threats_.erase(threats_.find(path));
      }
      continue;
    }
    const std::uintmax_t size = info.value().size;
    if (threat.changed_since || size != threat.size) {
      threat.changed_since = false;
      hand_on();                                   // the reminders before it come first
      check_path(utf8_path(path), Rule::changed);  // changed since its check, heard of or not
      continue;
    }
    threat.checked_at = now_;
    last_check_.store(key_of(path, size), now_);
    reminders.push_back({utf8_path(path), threat.reason});
    if (reminders.size() >= REMINDER_BATCH) hand_on();
  }
  hand_on();
  if (keep_going && !keep_going()) return {};
  follow_volumes();
  std::vector<std::filesystem::path> walked = walked_parts_;
  for (std::filesystem::path& volume : walked_volumes()) walked.push_back(std::move(volume));
  return walk_folders(walked, Rule::walk, keep_going);
}

Status ProtectionRound::reconcile(const FileWalker::KeepGoing& keep_going) {
  if (watcher_) {
    watcher_->clear();
    add_trees();
  }
  return walk_folders(walked_roots(), Rule::unseen, keep_going);
}

void ProtectionRound::check_path(const std::filesystem::path& path, Rule rule) {
  const UniqueFolder folder = hold_folder(path.parent_path());
  if (!folder.valid()) return;  // gone again, or no longer a folder
  const std::filesystem::path name = path.filename();
  check(FileWalker::FileAt{folder.get(), name.c_str(), path}, rule);
}

void ProtectionRound::check(const FileWalker::FileAt& file, Rule rule) {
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
      if (link_loops_.insert(utf8_text(path)).second) {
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
  double checked_at = 0;
  if (rule != Rule::changed && last_check_.find(key, checked_at)) {
    if (rule == Rule::unseen || !(now_ - checked_at > options_.recheck_seconds)) return;
  }
  verify(file, size, key);
}

void ProtectionRound::verify(const FileWalker::FileAt& file, std::uintmax_t size,
                             std::uint64_t key) {
  if (watcher_) batch_.insert(utf8_text(file.path));
  const CheckVerdict verdict =
      checker_.check_at(file.folder_fd, file.name, file.path, rules_.verdict, keep_going_);
  if (pause_) {
    if (const std::chrono::nanoseconds due = budget_.due(); due.count() > 0) pause_(due);
  }
  if (verdict.is_threat) {
    if (watcher_) {
      // The same threat reported again within its recheck age (a second close of the same
      // file) is the detection already made, as the walk would meet its key once.
      const auto known = threats_.find(utf8_text(file.path));
      if (known != threats_.end() && known->second.size == size &&
          known->second.reason == verdict.reason &&
          !(now_ - known->second.checked_at > options_.recheck_seconds)) {
        last_check_.store(key, now_);
        return;
      }
      threats_[utf8_text(file.path)] = Threat{size, verdict.reason, now_};
    }
    detected(file.path, verdict.reason);
  } else if (watcher_) {
    threats_.erase(utf8_text(file.path));
  }
  last_check_.store(key, now_);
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

std::size_t ProtectionRound::memory_bytes() const {
  std::size_t bytes = last_check_.memory_bytes();
  for (const auto& [path, threat] : threats_) {
    bytes += 96 + path.size() + threat.reason.size();
  }
  for (const std::string& loop : link_loops_) bytes += 32 + loop.size();
  if (watcher_) bytes += watcher_->memory_bytes();
  return bytes;
}

}  // namespace quillo
