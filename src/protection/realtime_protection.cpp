/*
 * Runs one worker that learns of changed files, has them judged by a ProtectionRound, and turns
 * the threats found into console lines, log lines and entries kept in memory. start_monitoring
 * launches monitor_worker, which sets up the round and then stays in notification_loop or
 * walk_loop until a stop; the first falls back to the second when notifications break down.
 * Detections come back through record_detections. New rules and signatures are left in renewal_
 * for the worker to pick up, so the caller's thread does not touch the round. Separate mutexes
 * guard the renewal, the log and the verdict cache, and the published figures are atomics.
 */
#include "protection/realtime_protection.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "platform/change_watcher.h"
#include "platform/console.h"
#include "platform/cpu_budget.h"
#include "platform/file_walker.h"
#include "platform/removable_volumes.h"
#include "protection/background_walks.h"
#include "protection/protection_round.h"
#include "scan/virus_database.h"

namespace quillo {

RealTimeProtectionOptions RealTimeProtectionOptions::for_folders(const KnownFolders& folders) {
  RealTimeProtectionOptions options;
  options.watched_directories = {folders.home / "Downloads", folders.home / "Desktop",
                                 folders.system_drive, utf8_path(folders.appdata)};
  options.data_folder = folders.data_folder;
  options.cache_folder = folders.cache_folder;
  // Without a cache folder the file name stays empty, which verdict_cache() takes to mean that no
  // verdicts are kept.
  if (!folders.cache_folder.empty())
    options.verdict_cache_file = quillo::verdict_cache_file(folders);
  // The volumes are passed as a function to be asked again later, the folders as a list taken
  // once. The quillo:: is needed: inside this struct the bare names would find the members.
  options.removable_volumes = quillo::removable_volumes;
  options.removable_volume_folders = quillo::removable_volume_folders();
  return options;
}

// alert_log_ reads options_, not the parameter, which has been moved from by then. This relies on
// options_ being declared before alert_log_ in the class.
RealTimeProtection::RealTimeProtection(const VirusDatabase& virus_db,
                                       RealTimeProtectionOptions options)
    : virus_db_(virus_db),
      options_(std::move(options)),
      alert_log_(options_.data_folder, PROTECTION_LOG_NAME, options_.alert_log_limit) {
  // One spelling per folder where "/" and "\\" both separate names (Windows), so a file met
  // through two watched folders, or walked and then reported by the watcher, has one key.
  for (std::filesystem::path& folder : options_.watched_directories) folder.make_preferred();
}

// Destroying the object while protection is on also tells on_switched(false), through
// stop_monitoring.
RealTimeProtection::~RealTimeProtection() { shutdown(); }

OpResult RealTimeProtection::start_monitoring() {
  if (is_monitoring_) return {false, PROTECTION_ALREADY_RUNNING};
  if (worker_.is_shut_down()) return {false, "启动实时防护失败: 程序正在退出"};
  ScanRules rules = options_.rules ? options_.rules() : ScanRules{};
  // Remembered so that renew_rules can tell whether anything has changed since.
  rules_taken_ = rules;
  (void)take_renewal();  // the new worker takes what is loaded now
  is_monitoring_ = true;
  try {
    (void)worker_.start(
        [this, rules = std::move(rules)](Worker::Run& run) { monitor_worker(run, rules); });
  } catch (const std::exception& e) {
    // Put back, or every later start would be answered as already running.
    is_monitoring_ = false;
    return {false, std::string("启动实时防护失败: ") + e.what()};
  }
  if (options_.on_switched) options_.on_switched(true);
  return {true, PROTECTION_STARTED};
}

bool RealTimeProtection::renew_rules() {
  if (!is_monitoring_ || !options_.rules) return false;
  ScanRules rules = options_.rules();
  if (rules == rules_taken_) return false;
  // start_monitoring asks for the rules afresh and sets rules_taken_ itself, so neither is done
  // here. The listener hears off and then on.
  if (rules.removable_volumes != rules_taken_.removable_volumes) {
    (void)stop_monitoring();
    return start_monitoring().success;
  }
  // Copied before the next line moves the rules away.
  rules_taken_ = rules;
  ask_renewal(false, std::move(rules));
  return true;
}

// Only a flag is passed on: the worker takes the snapshot itself in apply_renewal, so several
// requests in a row cost one renewal.
bool RealTimeProtection::renew_signatures() {
  if (!is_monitoring_) return false;
  ask_renewal(true, std::nullopt);
  return true;
}

// Loaded by the first call and shared by all later runs. The pointer is used after the lock is
// released, which holds because cache_ is never replaced once made.
VerdictCache* RealTimeProtection::verdict_cache() {
  if (options_.verdict_cache_file.empty()) return nullptr;
  std::lock_guard lock(cache_mutex_);
  if (!cache_) {
    cache_ = std::make_unique<VerdictCache>(VerdictCache::load(options_.verdict_cache_file,
                                                               options_.verdict_cache_capacity,
                                                               options_.verdict_cache_reader));
  }
  return cache_.get();
}

// Called from the worker and from the saver thread of notification_loop; the mutex is held through
// the write, so two saves cannot overlap.
void RealTimeProtection::save_verdicts() {
  std::lock_guard lock(cache_mutex_);
  if (!cache_ || !cache_->dirty()) return;
  const Status saved = cache_->save(options_.verdict_cache_file);
  // Only a change of error text is printed: failures A, A, B print twice. A success clears the
  // text, so a later A is said again.
  if (saved) {
    cache_error_.clear();
  } else if (saved.error() != cache_error_) {
    cache_error_ = saved.error();
    console_line("⚠️ 无法保存实时防护的判定缓存: " + saved.error());
  }
}

// Merges with a request not yet taken: signatures followed by rules become one renewal carrying
// both, and of two sets of rules the later one wins.
void RealTimeProtection::ask_renewal(bool signatures, std::optional<ScanRules> rules) {
  std::lock_guard lock(renew_mutex_);
  renewal_.signatures = renewal_.signatures || signatures;
  if (rules) renewal_.rules = std::move(rules);
  // Woken under the lock, because the loop clears this pointer under the same lock before the
  // watcher is destroyed.
  if (live_watcher_) live_watcher_->wake();
}

// Takes and empties in one step under the lock, so a request that comes just after is kept for the
// next look.
RealTimeProtection::Renewal RealTimeProtection::take_renewal() {
  std::lock_guard lock(renew_mutex_);
  return std::exchange(renewal_, Renewal{});
}

void RealTimeProtection::apply_renewal(ProtectionRound& round, Renewal renewal) {
  round.renew(renewal.signatures ? virus_db_.snapshot() : nullptr, std::move(renewal.rules));
}

OpResult RealTimeProtection::stop_monitoring() {
  // The exchange lets the listener hear of a stop only once, however often this is called; the
  // worker is asked to stop either way.
  const bool was_on = is_monitoring_.exchange(false);
  worker_.request_stop();
  if (was_on && options_.on_switched) options_.on_switched(false);
  return {true, PROTECTION_STOPPED};
}

void RealTimeProtection::shutdown() {
  (void)stop_monitoring();
  worker_.shutdown();
}

// The body of one run. Whichever loop it enters, and even when an exception ends it, the figures
// are reset and the verdicts written at the end.
void RealTimeProtection::monitor_worker(Worker::Run& run, const ScanRules& rules) {
  try {
    // The round gets its surroundings as three callbacks: where detections go, how to pause, and
    // when to give up.
    ProtectionRound round(
        virus_db_, options_, rules,
        [this](std::vector<Detection>&& found) { record_detections(std::move(found)); },
        [&run](std::chrono::nanoseconds pause) { (void)run.pause_for(pause); },
        [&run] { return run.stop_requested(); });
    round.set_cache(verdict_cache());
    std::unique_ptr<ChangeWatcher> watcher;
    if (options_.source == RealTimeProtectionOptions::Source::notifications) {
      WatchOptions watch;
      watch.watch_budget = options_.watch_budget;
      // The program's own folders, busy with its own writes, are not watched.
      for (const std::filesystem::path& own : {options_.data_folder, options_.cache_folder}) {
        // An own folder is named by identity and resolved path when it can be identified, and by
        // its configured spelling in any case. A path that cannot be resolved is just left out.
        if (const std::optional<FolderId> id = folder_identity(own)) {
          watch.skip_folders.push_back(*id);
          std::error_code error;
          const std::filesystem::path real = std::filesystem::canonical(own, error);
          if (!error) watch.skip_paths.push_back(real);
        }
        watch.ignore_folders.push_back(own);
      }
      // Nothing below an excluded folder is of interest: better not reported at all.
      for (const PathText& excluded : rules.exclusions.paths()) {
        watch.ignore_folders.emplace_back(excluded);
      }
      // Volumes not to be followed are not watched either, as they are mounted.
      if (!rules.removable_volumes) {
        for (const std::filesystem::path& folder : options_.removable_volume_folders) {
          if (const std::optional<FolderId> id = folder_identity(folder)) {
            watch.skip_folders.push_back(*id);
          }
          // weakly_canonical also accepts a path whose last parts do not exist, so a mount folder
          // not there yet is still listed; the identity needs a folder that can be found.
          std::error_code error;
          const std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
          if (!error) watch.skip_paths.push_back(real);
        }
      }
      Result<std::unique_ptr<ChangeWatcher>> opened = options_.open_watcher
                                                          ? options_.open_watcher(std::move(watch))
                                                          : open_change_watcher(std::move(watch));
      if (opened) {
        watcher = std::move(opened.value());
      } else {
        // watcher stays null, so the run goes on in walk_loop.
        console_line("⚠️ 无法接收文件变化通知，改为定期遍历: " +
                     opened.error());
      }
    }
    if (watcher) {
      notification_loop(run, round, *watcher);
    } else {
      walk_loop(run, round);
    }
  } catch (...) {
    // Only the tables themselves failing to be made land here; the worker ends quietly.
  }
  notified_ = false;
  watch_count_ = 0;
  save_verdicts();
}

void RealTimeProtection::note_cycle(const ProtectionRound& round,
                                    std::chrono::steady_clock::time_point start,
                                    bool on_watcher_thread) {
  tracked_keys_ = round.tracked_keys();
  if (on_watcher_thread) tracked_bytes_ = round.memory_bytes();
  last_cycle_seconds_ =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Raised last, so whoever sees the count go up finds the figures of that cycle already stored.
  ++cycles_completed_;
}

void RealTimeProtection::walk_loop(Worker::Run& run, ProtectionRound& round) {
  const auto keep_going = [&run] { return !run.stop_requested(); };
  auto next_save = std::chrono::steady_clock::now() + options_.verdict_cache_interval;
  while (!run.stop_requested()) {
    // Caught inside the loop: an exception costs one cycle and a longer pause, not the worker.
    try {
      // Looked for only here, so a renewal asked for during a walk or a pause takes effect with
      // the next walk.
      if (Renewal renewal = take_renewal(); renewal.asked())
        apply_renewal(round, std::move(renewal));
      const auto start = std::chrono::steady_clock::now();
      // Saved on this thread, unlike in notification_loop: no notifications wait behind it, and
      // the walk that follows finds what changed meanwhile.
      if (start >= next_save) {
        save_verdicts();
        next_save = start + options_.verdict_cache_interval;
      }
      const Status walked = round.walk_cycle(keep_going);
      if (walked) {
        note_cycle(round, start);
      } else {
        console_line("❌ 实时监控出错: " + walked.error());
      }
      (void)run.pause_for(walked ? options_.cycle_pause : options_.error_pause);
    } catch (const std::exception& e) {
      console_line(std::string("❌ 实时监控出错: ") + e.what());
      (void)run.pause_for(options_.error_pause);
    }
  }
}

// The guards declared below depend on their order, as locals are destroyed in reverse: the saver
// is joined first, then the watcher is unlisted, then the walks go, and the stop hook goes after
// them.
void RealTimeProtection::notification_loop(Worker::Run& run, ProtectionRound& round,
                                           ChangeWatcher& watcher) {
  using Clock = std::chrono::steady_clock;
  const auto keep_going = [&run] { return !run.stop_requested(); };
  // A stop ends a wait for changes at once.
  const Worker::Run::StopHook wake_on_stop = run.on_stop([&watcher] { watcher.wake(); });
  constexpr std::chrono::milliseconds LOOK{1000};
  constexpr std::chrono::seconds LOST_PAUSE{60};
  // Watches first, so that nothing changed during the first walk goes unreported; the walks
  // go on beside this thread, which takes every change as it comes.
  round.watch(watcher);
  watch_count_ = watcher.watch_count();
  notified_ = true;
  // Declared before walks, whose callback uses it.
  std::atomic<bool> first_walked{false};
  BackgroundWalks walks(
      round, run, [&](BackgroundWalks::Walk walk, const Status& status, Clock::time_point began) {
        if (!status) console_line("❌ 实时监控出错: " + status.error());
        // Only the first full walk counts as a cycle here; those asked for by renewals do not. The
        // flag is set after note_cycle, so the loop does not publish figures at the same time.
        if (walk == BackgroundWalks::full && !first_walked) {
          note_cycle(round, began, false);
          first_walked = true;
        }
      });
  walks.ask(BackgroundWalks::full);
  {
    // A renewal asked for before this point wakes nobody but is not lost: the loop looks for one
    // before its first wait.
    std::lock_guard lock(renew_mutex_);
    live_watcher_ = &watcher;
  }
  // Clears the pointer on every way out, exceptions included, while the watcher still exists. Once
  // the lock has been held here, ask_renewal can no longer reach it.
  struct Unlist {
    RealTimeProtection& self;
    ~Unlist() {
      std::lock_guard lock(self.renew_mutex_);
      self.live_watcher_ = nullptr;
    }
  } unlist{*this};
  auto next_cycle = Clock::now() + options_.cycle_pause;
  auto next_reconcile = Clock::now() + options_.reconcile_interval;
  // Changes lost within a minute of the last full walk wait for the minute to pass.
  auto last_reconcile = Clock::now() - LOST_PAUSE;
  std::vector<ChangeEvent> events;
  bool lost = false;
  auto next_save = Clock::now() + options_.verdict_cache_interval;
  // The kept verdicts are written on a thread of their own: writing and syncing tens of
  // megabytes must never hold the changes back. One save at a time; joined before the round
  // ends, which writes them once more.
  std::atomic<bool> saving{false};
  std::thread saver;
  // Destroying a std::thread that is still joinable ends the program, so it is joined on every way
  // out.
  struct JoinSaver {
    std::thread& saver;
    ~JoinSaver() {
      if (saver.joinable()) saver.join();
    }
  } join_saver{saver};
  while (!run.stop_requested()) {
    try {
      if (Clock::now() >= next_save && !saving) {
        // The last saver has finished its work but is still joinable, and assigning over a
        // joinable thread would end the program.
        if (saver.joinable()) saver.join();
        saving = true;
        saver = std::thread([this, &saving] {
          lower_this_thread_priority();
          // An exception leaving a thread's function would end the program.
          try {
            save_verdicts();
          } catch (const std::exception& e) {
            console_line(std::string("⚠️ 无法保存实时防护的判定缓存: ") +
                         e.what());
          }
          saving = false;
        });
        next_save = Clock::now() + options_.verdict_cache_interval;
      }
      if (Renewal renewal = take_renewal(); renewal.asked()) {
        // Judged with the new set from the next file on; everything is walked again beside.
        apply_renewal(round, std::move(renewal));
        walks.ask(BackgroundWalks::full);
      }
      // The wait is cut to between 0 and LOOK: with 3200 ms left it is 1000 ms, and with the cycle
      // 40 ms overdue it is 0. So saves and renewals are looked at about once a second even when
      // nothing changes.
      const auto until_cycle =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_cycle - Clock::now());
      events.clear();
      const Status waited =
          watcher.wait(std::clamp(until_cycle, std::chrono::milliseconds(0), LOOK), events);
      if (!waited) {
        // The notifications broke down: the walk of every cycle takes over.
        console_line("⚠️ 无法接收文件变化通知，改为定期遍历: " +
                     waited.error());
        notified_ = false;
        watch_count_ = 0;
        // The walks use the same round, so they are stopped before walk_loop walks it on this
        // thread.
        walks.stop();
        // Stays there until the stop; the watcher is not tried again in this run.
        return walk_loop(run, round);
      }
      // Set but not cleared here: a loss is remembered across turns until the walk below is asked
      // for.
      if (!events.empty() && round.take(events, keep_going)) lost = true;
      const auto now = Clock::now();
      // After lost changes everything is walked again, beside the changes that keep coming,
      // but not more than once a minute, so a machine writing without pause does not keep
      // the walk going.
      if ((lost && now >= last_reconcile + LOST_PAUSE) || now >= next_reconcile) {
        // Watches are renewed before the walk, in the same order as at the start, so changes made
        // during the walk are reported.
        round.rewatch();
        watch_count_ = watcher.watch_count();
        walks.ask(BackgroundWalks::unseen);
        lost = false;
        last_reconcile = Clock::now();
        next_reconcile = last_reconcile + options_.reconcile_interval;
      } else if (now >= next_cycle) {
        round.remind_threats(keep_going);
        // Read before the next walk is asked for, which would itself leave work under way.
        const bool walked = walks.idle();
        walks.ask(BackgroundWalks::parts);
        // A cycle ends with reminders given while no walk is left under way: by its end every
        // change heard of before it has been taken, and every walk asked for has been made.
        if (first_walked && walked) note_cycle(round, now);
        next_cycle = Clock::now() + options_.cycle_pause;
      }
    } catch (const std::exception& e) {
      console_line(std::string("❌ 实时监控出错: ") + e.what());
      (void)run.pause_for(options_.error_pause);
    }
  }
}

// The reference is good only while log_mutex_ is held, so callers copy it. Times 12:00:05.2 and
// 12:00:05.9 fall in the same second and share one text.
const std::string& RealTimeProtection::time_text() {
  const TimePoint now = options_.now();
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  if (time_text_.empty() || second != time_second_) {
    time_second_ = second;
    time_text_ = format_local_time(now, DISPLAY_TIME_FORMAT);
  }
  return time_text_;
}

// The lock is taken twice instead of held throughout, so slow output does not block readers, and a
// listener may call detection_count or newest_entries. The entries are moved out last, because the
// alerts and the listener still need them.
void RealTimeProtection::record_detections(std::vector<Detection>&& found) {
  std::string time;
  {
    std::lock_guard lock(log_mutex_);
    time = time_text();
  }
  trigger_alerts(found, time);
  if (options_.on_detections) options_.on_detections(found);
  std::lock_guard lock(log_mutex_);
  // Only the newest are kept: the others would leave again at once.
  const std::size_t first =
      found.size() > options_.log_capacity ? found.size() - options_.log_capacity : 0;
  // With a capacity of 10000 and 10200 found, the first 200 are passed over.
  for (std::size_t i = first; i < found.size(); ++i) {
    protection_log_.push_back(
        {std::move(found[i].path), std::move(found[i].reason), time, PROTECTION_ACTION_DETECTED});
  }
  while (protection_log_.size() > options_.log_capacity) protection_log_.pop_front();
  // Counts the ones passed over too, so the total can exceed the entries kept.
  detections_ += found.size();
}

// Prints and logs like a detection from the worker, but adds no kept entry and does not raise the
// count.
void RealTimeProtection::trigger_alert(const std::filesystem::path& file_path,
                                       const std::string& reason) {
  std::string time;
  {
    std::lock_guard lock(log_mutex_);
    time = time_text();
  }
  trigger_alerts({Detection{file_path, reason}}, time);
}

// Gathers the whole batch into one console call and one append to the log. Each detection has its
// own try, so one that cannot be turned into text does not cost the others their alerts.
void RealTimeProtection::trigger_alerts(const std::vector<Detection>& found,
                                        const std::string& time) {
  std::string lines;
  std::string records;
  std::size_t recorded = 0;
  for (const Detection& detection : found) {
    try {
      const std::string& file = utf8_text(detection.path);
      lines.append("⚠️ 实时防护警报: ")
          .append(file)
          .append(" - ")
          .append(detection.reason);
      lines.push_back('\n');
      records += alert_record_line({"alert", file, detection.reason, time});
      ++recorded;
    } catch (const std::exception& e) {
      alert_notice_.note(Status::failure(e.what()));
    }
  }
  console_lines(lines);
  // Passes how many lines the append stood for: of three detections with one failing, two. With
  // none there is nothing to append.
  if (recorded > 0) alert_notice_.note(alert_log_.append(records), recorded);
}

std::uint64_t RealTimeProtection::detection_count() const {
  std::lock_guard lock(log_mutex_);
  return detections_;
}

std::vector<ProtectionLogEntry> RealTimeProtection::newest_entries(std::size_t count) const {
  std::lock_guard lock(log_mutex_);
  // With 10 kept and 3 asked for, starts at index 7. The comparison comes first because the
  // unsigned subtraction would wrap when more are asked for than are kept.
  const std::size_t first = protection_log_.size() > count ? protection_log_.size() - count : 0;
  return {protection_log_.begin() + static_cast<std::ptrdiff_t>(first), protection_log_.end()};
}

std::optional<std::string> RealTimeProtection::newest_time() const {
  std::lock_guard lock(log_mutex_);
  if (protection_log_.empty()) return std::nullopt;
  return protection_log_.back().time;
}

// Forgets only what is in memory; the lines already in protection.log stay.
void RealTimeProtection::clear_protection_log() {
  std::lock_guard lock(log_mutex_);
  protection_log_.clear();
  detections_ = 0;
}

}  // namespace quillo
