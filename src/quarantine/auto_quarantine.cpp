/*
 * Moves files judged by a signature into the vault on a worker, and leaves in place those that
 * fail a check of place, owner, use or earlier restore. submit and allow_restored only queue
 * batches under the mutex; one drain at a time takes them in order, gathers the system's facts
 * once for the batch, checks each candidate and hands the outcomes to the batch's callback. The
 * allowed list, the pauses and the move times belong to that drain and have no lock, so other
 * threads must not touch them directly.
 */
#include "quarantine/auto_quarantine.h"

#include <algorithm>
#include <system_error>

#include "platform/console.h"
#include "platform/digest.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "platform/removable_volumes.h"
#include "platform/session_programs.h"
#include "platform/text_case.h"
#include "quarantine/quarantine_system.h"

namespace quillo {

namespace {

// A file listed here is known by identity; the list never grows past this.
constexpr std::size_t MAX_ALLOWED = 10'000;
// The files said to stay are remembered up to this many.
constexpr std::size_t MAX_REPORTED = 100'000;

std::string sha256_of(const std::filesystem::path& path) {
  const auto digests = digest_regular_file(path, true);
  if (!digests.ok() || !digests.value()) return {};
  return digests.value()->sha256;
}

// Drops the moves older than the window.
void forget_before(std::deque<TimePoint>& times, TimePoint since) {
  while (!times.empty() && times.front() < since) times.pop_front();
}

}  // namespace

bool is_signature_verdict(std::string_view reason) {
  return reason.starts_with("已知病毒") || reason.starts_with("匹配YARA规则");
}

// For "已知病毒: X [压缩包内: a.exe]" the member part is cut first, then the prefix, which leaves X.
// Without the cut, each archive member would count as a signature of its own and escape the limit
// per signature. A text with neither prefix comes back whole.
std::string signature_of(std::string_view reason) {
  if (const std::size_t member = reason.find(" [压缩包内: "); member != std::string_view::npos) {
    reason = reason.substr(0, member);
  }
  for (const std::string_view prefix : {"已知病毒: ", "匹配YARA规则: "}) {
    if (reason.starts_with(prefix)) return std::string(reason.substr(prefix.size()));
  }
  return std::string(reason);
}

AutoQuarantineOptions AutoQuarantineOptions::for_folders(const KnownFolders& folders) {
  AutoQuarantineOptions options;
  options.user_folders = {folders.home, folders.user_temp, folders.system_temp};
  for (const std::string& variable : {folders.temp, folders.appdata}) {
    if (!variable.empty()) options.user_folders.push_back(utf8_path(variable));
  }
  // Stored as calls, not values: mounts, open files and startup programs change while the program
  // runs, so each batch asks again.
  options.removable_volumes = [] { return quillo::removable_volumes(); };
  options.system_folders = quillo::system_folders();
  options.packaged_files = [] { return PackagedFiles::read(); };
  options.files_in_use = [] { return FilesInUse::read_now(); };
  options.startup_programs = [config = folders.config_home] {
    return session_start_programs(config);
  };
  options.allowed_file = folders.data_folder / AUTO_QUARANTINE_ALLOWED_NAME;
  return options;
}

AutoQuarantine::AutoQuarantine(QuarantineSystem& vault, AutoQuarantineOptions options)
    : vault_(vault), options_(std::move(options)) {
  if (!options_.deliver) options_.deliver = deliver_inline;
  for (const std::filesystem::path& folder : options_.system_folders) system_folders_.add(folder);
}

AutoQuarantine::~AutoQuarantine() { shutdown(); }

void AutoQuarantine::shutdown() { worker_.shutdown(); }

void AutoQuarantine::submit(std::vector<AutoQuarantineCandidate> found, Done done) {
  _enqueue(Batch{std::move(found), std::move(done), false});
}

// The restored file travels as a batch of one, which _drain relies on when it reads the front
// entry. Sharing the queue keeps the order: candidates submitted earlier are judged before the
// file is allowed, later ones after.
void AutoQuarantine::allow_restored(const std::filesystem::path& path) {
  _enqueue(Batch{{{path, {}}}, {}, true});
}

void AutoQuarantine::_enqueue(Batch batch) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(batch));
  // A running drain will find the new batch itself. A second one must not start, since both would
  // use the lists that have no lock.
  if (draining_ || worker_.is_shut_down()) return;
  draining_ = true;
  try {
    if (worker_.start([this](Worker::Run& run) { _drain(run); })) return;
  } catch (const std::system_error& error) {
    console_line(std::string("❌ 自动隔离失败: ") + error.what());
  }
  // No drain began, so the flag is reset; left set, it would make later calls wait for a drain
  // that does not exist.
  draining_ = false;
  queue_.clear();
}

// Only leaves a note for the drain, because paused_ and all_paused_ are used there without the
// lock. It takes effect when the next batch is taken.
void AutoQuarantine::resume_signatures() {
  std::lock_guard lock(mutex_);
  resume_ = true;
}

void AutoQuarantine::_drain(Worker::Run& run) {
  for (;;) {
    Batch batch;
    {
      // The lock covers only the taking of a batch, so submit does not wait while files are hashed
      // and moved.
      std::lock_guard lock(mutex_);
      // At a stop the moves wait for the next start, but a restored file is allowed still.
      if (run.stop_requested()) {
        std::erase_if(queue_, [](const Batch& waiting) { return !waiting.allow; });
      }
      // The empty test and the reset share one lock. Between two locks a new batch could arrive,
      // see draining_ still set, and lie in the queue with no one to take it.
      if (queue_.empty()) {
        draining_ = false;
        return;
      }
      batch = std::move(queue_.front());
      queue_.pop_front();
      if (resume_) {
        resume_ = false;
        paused_.clear();
        all_paused_ = false;
      }
    }
    // An exception ends this batch alone; the loop goes on with the next.
    try {
      if (batch.allow) {
        _allow(batch.found.front().path);
        continue;
      }
      std::vector<AutoQuarantineOutcome> outcomes = _handle(batch);
      if (batch.done) {
        options_.deliver([done = std::move(batch.done), outcomes = std::move(outcomes)]() mutable {
          done(std::move(outcomes));
        });
      }
    } catch (const std::exception& error) {
      console_line(std::string("❌ 自动隔离失败: ") + error.what());
    }
  }
}

std::vector<AutoQuarantineOutcome> AutoQuarantine::_handle(const Batch& batch) {
  if (!allowed_loaded_) _load_allowed();
  if (!packaged_) packaged_ = options_.packaged_files ? options_.packaged_files() : PackagedFiles{};
  // What may change between batches is read once for each, not once for each file.
  BatchFacts facts;
  for (const std::filesystem::path& folder : options_.user_folders) {
    if (!folder.empty()) facts.user_places.add(folder);
  }
  if (options_.removable_volumes) {
    for (const std::filesystem::path& volume : options_.removable_volumes())
      facts.user_places.add(volume);
  }
  if (options_.startup_programs) {
    for (const std::filesystem::path& program : options_.startup_programs()) {
      // Path and identity are both noted: the identity finds the program under another name, such
      // as a hard link, and the path still serves when its standing cannot be read.
      facts.startup_paths.insert(program);
      const Result<std::optional<FileStanding>> start = file_standing(program);
      if (start.ok() && start.value()) facts.startup_ids.insert(start.value()->id);
    }
  }
  if (options_.files_in_use) facts.in_use = options_.files_in_use();
  std::vector<AutoQuarantineOutcome> outcomes;
  outcomes.reserve(batch.found.size());
  for (const AutoQuarantineCandidate& candidate : batch.found) {
    outcomes.push_back(_handle_one(candidate, facts));
  }
  return outcomes;
}

std::optional<std::string> AutoQuarantine::_where_kept(const std::filesystem::path& path,
                                                       const BatchFacts& facts) const {
  if (system_folders_.covers(path)) return KEPT_SYSTEM_FOLDER;
  if (!facts.user_places.covers(path)) return KEPT_OUTSIDE_USER_FOLDERS;
  if (packaged_ && packaged_->holds(path)) return KEPT_PACKAGED;
  return std::nullopt;
}

// The first check that fails decides the outcome. _may_move comes last because it books a move:
// files kept for another reason must not use up the limits.
AutoQuarantineOutcome AutoQuarantine::_handle_one(const AutoQuarantineCandidate& candidate,
                                                  const BatchFacts& facts) {
  AutoQuarantineOutcome outcome;
  outcome.path = candidate.path;
  outcome.reason = candidate.reason;
  auto kept = [&](std::string why) {
    outcome.kind = AutoQuarantineOutcome::Kind::kept;
    outcome.why = std::move(why);
    _report_kept(outcome);
    return outcome;
  };
  if (!is_signature_verdict(candidate.reason)) {
    outcome.kind = AutoQuarantineOutcome::Kind::not_signature;
    return outcome;
  }
  if (auto why = _where_kept(candidate.path, facts)) return kept(std::move(*why));
  const Result<std::optional<FileStanding>> standing = file_standing(candidate.path);
  // An answer without a value means nothing is at the path; an error means the file could not be
  // judged, and then it stays. Only after both tests can the value be read.
  if (standing.ok() && !standing.value()) {
    outcome.kind = AutoQuarantineOutcome::Kind::vanished;  // renamed or removed meanwhile
    return outcome;
  }
  if (!standing.ok()) return kept(standing.error());
  const FileStanding& file = *standing.value();
  if (!file.regular) return kept(KEPT_NOT_REGULAR);
  if (!file.owned_by_user) return kept(KEPT_OTHER_OWNER);
  if (const auto use = facts.in_use.use_of(candidate.path, file.id)) {
    return kept(file_use_text(*use));
  }
  if (facts.startup_paths.contains(candidate.path) || facts.startup_ids.contains(file.id)) {
    return kept(KEPT_STARTUP_PROGRAM);
  }
  if (_is_allowed(file.id, candidate.path)) return kept(KEPT_RESTORED);
  const std::string signature = signature_of(candidate.reason);
  if (!_may_move(signature)) return kept(KEPT_PAUSED);

  const OpResult result = vault_.quarantine_file(candidate.path, candidate.reason);
  if (result.success) {
    outcome.kind = AutoQuarantineOutcome::Kind::moved;
    console_line("🔒 已自动隔离威胁: " + utf8_text(candidate.path) + " (" + candidate.reason + ")");
    return outcome;
  }
  // A download finished by a rename leaves its temporary name behind: no failure.
  const Result<std::optional<FileStanding>> after = file_standing(candidate.path);
  if (after.ok() && !after.value()) {
    outcome.kind = AutoQuarantineOutcome::Kind::vanished;
    return outcome;
  }
  outcome.kind = AutoQuarantineOutcome::Kind::failed;
  outcome.why = result.message;
  console_line("❌ 自动隔离失败: " + utf8_text(candidate.path) + ": " + result.message);
  return outcome;
}

// Books a move when it answers true, so ask only right before moving; a move that then fails is
// counted too. With a limit of 10 in 600 seconds, the tenth move finds nine earlier times and
// passes, the eleventh finds ten and pauses the signature. The pause does not end with the window,
// only through resume_signatures.
bool AutoQuarantine::_may_move(const std::string& signature) {
  if (all_paused_ || paused_.contains(signature)) return false;
  const TimePoint now = options_.now();
  const TimePoint since = now - options_.window;
  std::deque<TimePoint>& mine = moves_by_signature_[signature];
  // Times are appended as moves are booked, so the oldest are at the front and trimming can stop
  // at the first one inside the window.
  forget_before(mine, since);
  forget_before(moves_, since);
  if (mine.size() >= options_.per_signature_limit) {
    paused_.insert(signature);
    const std::string text =
        "⚠️ 特征 " + signature + " 命中过多文件，已暂停自动隔离，请检查特征文件";
    console_line(text);
    if (options_.on_paused) options_.deliver([on = options_.on_paused, text] { on(text); });
    return false;
  }
  // Catches many signatures at once: five with ten moves each make 50, and a move for a sixth
  // within the window pauses all.
  if (moves_.size() >= options_.total_limit) {
    all_paused_ = true;
    const std::string text =
        "⚠️ 自动隔离的文件过多，已暂停自动隔离，请检查特征文件";
    console_line(text);
    if (options_.on_paused) options_.deliver([on = options_.on_paused, text] { on(text); });
    return false;
  }
  mine.push_back(now);
  moves_.push_back(now);
  return true;
}

void AutoQuarantine::_report_kept(const AutoQuarantineOutcome& outcome) {
  // Past this many a file may be said again, but memory does not grow with a rule gone wild.
  if (reported_.size() >= MAX_REPORTED) reported_.clear();
  if (!reported_.insert({std::string(utf8_text(outcome.path)), outcome.why}).second) return;
  console_line("⚠️ 未自动隔离（" + outcome.why + "）: " + utf8_text(outcome.path) + " (" +
               outcome.reason + ")");
}

bool AutoQuarantine::_is_allowed(const FolderId& id, const std::filesystem::path& path) {
  // The file is hashed only when its identity matches. Identity alone would not do, because a file
  // system may give a deleted file's inode number to a new file.
  const auto match = std::find_if(allowed_.begin(), allowed_.end(),
                                  [&](const Allowed& allowed) { return allowed.id == id; });
  if (match == allowed_.end()) return false;
  if (sha256_of(path) == match->sha256) return true;
  // The file changed since it was restored: judged as any other from now on.
  allowed_.erase(match);
  _save_allowed();
  return false;
}

void AutoQuarantine::_allow(const std::filesystem::path& path) {
  // Without this, the save below would replace the stored list with this one entry.
  if (!allowed_loaded_) _load_allowed();
  const Result<std::optional<FileStanding>> standing = file_standing(path);
  if (!standing.ok() || !standing.value()) return;
  const std::string digest = sha256_of(path);
  if (digest.empty()) return;
  const FolderId id = standing.value()->id;
  // An older entry for the same file is replaced by its latest digest. New entries go to the end,
  // so at the limit the front one, added earliest, is dropped.
  std::erase_if(allowed_, [&](const Allowed& allowed) { return allowed.id == id; });
  if (allowed_.size() >= MAX_ALLOWED) allowed_.erase(allowed_.begin());
  allowed_.push_back({id, digest, utf8_text(path)});
  _save_allowed();
}

void AutoQuarantine::_load_allowed() {
  allowed_loaded_ = true;
  if (options_.allowed_file.empty()) return;
  std::error_code error;
  if (!std::filesystem::exists(options_.allowed_file, error)) return;
  const Result<Json> loaded = read_json_file(options_.allowed_file, std::uintmax_t{4} << 20);
  if (loaded.ok() && loaded.value().is_array()) {
    for (const Json& entry : loaded.value()) {
      // A malformed entry is skipped and the rest still load. The object test comes first, since
      // value() on another type throws.
      if (!entry.is_object() || !entry.value("device", Json()).is_number_unsigned() ||
          !entry.value("inode", Json()).is_number_unsigned() ||
          !entry.value("sha256", Json()).is_string()) {
        continue;
      }
      allowed_.push_back(
          {{entry["device"].get<std::uint64_t>(), entry["inode"].get<std::uint64_t>()},
           entry["sha256"].get<std::string>(),
           entry.value("path", Json("")).is_string() ? entry["path"].get<std::string>()
                                                     : std::string()});
    }
    return;
  }
  // Reached when the file could not be read or holds something other than an array. The list stays
  // empty, and the file is set aside before a later save writes to its path.
  const SetAside aside = set_aside_unloadable(
      options_.allowed_file, loaded.code() == QuilloError::too_large, options_.now);
  console_line("❌ 加载自动隔离例外列表失败: " +
               (loaded.ok() ? std::string("格式不正确") : loaded.error()) + aside.note());
}

void AutoQuarantine::_save_allowed() {
  if (options_.allowed_file.empty()) return;
  Json list = Json::array();
  for (const Allowed& allowed : allowed_) {
    Json entry = Json::object();
    // The path only helps a reader: a name that is not UTF-8 is left out rather than broken.
    entry["path"] = is_valid_utf8(allowed.path) ? allowed.path : std::string();
    entry["device"] = allowed.id.first;
    entry["inode"] = allowed.id.second;
    entry["sha256"] = allowed.sha256;
    list.push_back(std::move(entry));
  }
  // A failed write is only reported: the list in memory still holds for this run.
  if (const Status saved = write_json_file(options_.allowed_file, list); !saved.ok()) {
    console_line("❌ 保存自动隔离例外列表失败: " + saved.error());
  }
}

}  // namespace quillo
