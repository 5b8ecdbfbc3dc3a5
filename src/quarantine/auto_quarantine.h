#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_use.h"
#include "platform/known_folders.h"
#include "platform/path_names.h"
#include "platform/system_files.h"
#include "platform/time_format.h"
#include "platform/worker.h"

namespace quillo {

class QuarantineSystem;

// Whether a verdict rests on a signature: a digest ("已知病毒…") or a YARA rule
// ("匹配YARA规则…"), also for an archive member. Only such verdicts are quarantined without
// asking; a name pattern or a path word may be wrong and waits for the user.
bool is_signature_verdict(std::string_view reason);

// The signature a verdict names, without the archive member it was found in: what the burst
// guard counts by.
std::string signature_of(std::string_view reason);

// A file that a signature judged, handed to automatic quarantine.
struct AutoQuarantineCandidate {
  std::filesystem::path path;
  std::string reason;
};

struct AutoQuarantineOutcome {
  enum class Kind { moved, kept, vanished, failed, not_signature };
  std::filesystem::path path;
  std::string reason;
  Kind kind = Kind::kept;
  std::string why;  // kept: why it stays; failed: the vault's message
};

struct AutoQuarantineOptions {
  // Where users' downloads and own files live: the home folder and the temporary folders a
  // quick scan walks. Removable volumes are added as they are mounted.
  std::vector<std::filesystem::path> user_folders;
  std::function<std::vector<std::filesystem::path>()> removable_volumes;
  std::vector<std::filesystem::path> system_folders;
  // Read once, on the worker, when first needed.
  std::function<PackagedFiles()> packaged_files;
  // Read once for each batch.
  std::function<FilesInUse()> files_in_use;
  // The programs that start with the session: reported, never moved.
  std::function<std::vector<std::filesystem::path>()> startup_programs;
  // Where the files restored from the vault are kept allowed; empty keeps them in memory.
  std::filesystem::path allowed_file;
  NowFn now = system_now;
  // Where the completions and pause notices run: the program passes post_to_ui.
  Deliver deliver = deliver_inline;
  // Told once when a signature (or all of them) stops moving files: a notification.
  std::function<void(const std::string& text)> on_paused;
  // More moves than these within `window` pause a signature, or every signature.
  std::size_t per_signature_limit = 10;
  std::size_t total_limit = 50;
  std::chrono::seconds window{600};

  // The real places for these folders.
  static AutoQuarantineOptions for_folders(const KnownFolders& folders);
};

inline constexpr const char* KEPT_OUTSIDE_USER_FOLDERS = "不在用户文件夹内";
inline constexpr const char* KEPT_SYSTEM_FOLDER = "位于系统文件夹";
inline constexpr const char* KEPT_PACKAGED = "由软件包安装";
inline constexpr const char* KEPT_OTHER_OWNER = "不属于当前用户";
inline constexpr const char* KEPT_NOT_REGULAR = "不是普通文件";
inline constexpr const char* KEPT_STARTUP_PROGRAM = "启动项程序";
inline constexpr const char* KEPT_RESTORED = "已从隔离区恢复";
inline constexpr const char* KEPT_PAUSED = "特征命中过多，已暂停自动隔离";
inline constexpr const char* AUTO_QUARANTINE_ALLOWED_NAME = "auto_quarantine_allowed.json";

// Quarantines what signatures judged, without asking, but only where it cannot hurt: files
// of the user's own below the user's folders, never a system or package file, never one a
// process runs, maps or writes, never a startup program, never a file the user restored; and
// a signature that hits too many files stops moving them. The moves run on a worker of their
// own, one batch after another; each batch's outcomes are delivered with `deliver`.
class AutoQuarantine {
 public:
  using Done = std::function<void(std::vector<AutoQuarantineOutcome>)>;

  AutoQuarantine(QuarantineSystem& vault, AutoQuarantineOptions options);
  ~AutoQuarantine();
  AutoQuarantine(const AutoQuarantine&) = delete;
  AutoQuarantine& operator=(const AutoQuarantine&) = delete;

  // Takes the candidates in order after those handed in before. UI thread (the owner's).
  void submit(std::vector<AutoQuarantineCandidate> found, Done done = {});
  // The file now at `path`, as it is now, is never taken automatically again until it changes.
  void allow_restored(const std::filesystem::path& path);
  // Signatures changed: the paused ones may move files again.
  void resume_signatures();
  // Stops after the move under way; safe to call twice.
  void shutdown();

 private:
  struct Batch {
    std::vector<AutoQuarantineCandidate> found;
    Done done;
    bool allow = false;  // a restored file to allow, not candidates
  };
  // What one batch asks of the system, read once for it.
  struct BatchFacts {
    PathExclusions user_places;  // the user's folders and the removable volumes mounted now
    std::set<std::filesystem::path> startup_paths;
    std::set<FolderId> startup_ids;
    FilesInUse in_use;
  };
  struct Allowed {
    FolderId id;
    std::string sha256;
    std::string path;
  };

  void _enqueue(Batch batch);
  void _drain(Worker::Run& run);
  std::vector<AutoQuarantineOutcome> _handle(const Batch& batch);
  AutoQuarantineOutcome _handle_one(const AutoQuarantineCandidate& candidate,
                                    const BatchFacts& facts);
  std::optional<std::string> _where_kept(const std::filesystem::path& path,
                                         const BatchFacts& facts) const;
  bool _is_allowed(const FolderId& id, const std::filesystem::path& path);
  void _allow(const std::filesystem::path& path);
  void _load_allowed();
  void _save_allowed();
  // True when one more move of this signature stays within the guard's limits.
  bool _may_move(const std::string& signature);
  void _report_kept(const AutoQuarantineOutcome& outcome);

  QuarantineSystem& vault_;
  AutoQuarantineOptions options_;
  PathExclusions system_folders_;
  std::optional<PackagedFiles> packaged_;
  std::vector<Allowed> allowed_;
  bool allowed_loaded_ = false;
  // The burst guard: the time of each recent move, by signature and in all.
  std::map<std::string, std::deque<TimePoint>> moves_by_signature_;
  std::deque<TimePoint> moves_;
  std::set<std::string> paused_;
  bool all_paused_ = false;
  std::set<std::pair<std::string, std::string>> reported_;  // (path, why) said once

  std::mutex mutex_;  // guards queue_, draining_ and resume_
  std::deque<Batch> queue_;
  bool draining_ = false;
  bool resume_ = false;
  Worker worker_;
};

}  // namespace quillo
