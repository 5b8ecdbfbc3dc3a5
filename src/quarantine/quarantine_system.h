#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_lock.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "quarantine/quarantine_journal.h"
#include "quarantine/quarantine_origins.h"

namespace quillo {

struct JournalMove;

// One entry of the vault's index, read tolerantly: an entry of the file that lacks its
// paths (or is no object) reads with `valid` false, and restore and delete refuse it.
struct QuarantineRecord {
  std::string original_path;
  std::string quarantine_path;
  std::string threat_info;
  std::string quarantine_time;
  std::int64_t file_size = 0;
  bool restored = false;
  std::optional<std::string> restore_time;
  bool valid = true;
};

struct QuarantineInfo {
  std::int64_t total_files = 0;
  std::int64_t total_size = 0;
  std::vector<std::string> threats;
  std::vector<QuarantineRecord> files;
};

inline constexpr const char* INVALID_INDEX = "索引无效";
inline constexpr const char* QUARANTINE_DELETED = "已删除隔离文件";
// Beside the vault folder in the data folder: the lock every change of the index holds, the
// moves begun and not yet in a saved index, and the real folders files came from.
inline constexpr const char* QUARANTINE_LOCK_NAME = "quarantine.lock";
inline constexpr const char* QUARANTINE_PENDING_NAME = "quarantine_pending.json";
inline constexpr const char* QUARANTINE_ORIGINS_NAME = "quarantine_origins.json";

// A quarantine.json larger than this (64 MiB, some hundred thousand records) is not read: it
// is moved aside and the vault starts with an empty index.
inline constexpr std::uintmax_t QUARANTINE_INDEX_MAX_BYTES = std::uintmax_t{64} << 20;

// Moves suspicious files into the vault folder of the data folder, keeps their index in
// quarantine.json, and moves them back or removes them for good. Any thread: one operation at
// a time (automatic quarantine moves files on a worker while the page reads the list); several
// processes on one data folder each change the index under its lock, after reading it again.
class QuarantineSystem {
 public:
  // Creates the vault folder (a failure throws: it ends the start), loads the index and
  // finishes or undoes the moves that a crash interrupted.
  explicit QuarantineSystem(const std::filesystem::path& data_folder, NowFn now = system_now);

  OpResult quarantine_file(const std::filesystem::path& file_path, const std::string& threat_info);
  OpResult restore_file(long long index);
  OpResult delete_file(long long index);
  QuarantineInfo get_quarantine_info() const;
  bool save_quarantine_db();

  const std::filesystem::path& quarantine_dir() const { return quarantine_dir_; }
  const std::filesystem::path& quarantine_db() const { return quarantine_db_; }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return quarantined_files_.size();
  }
  // Told the path of each file restored, after the restore (while the vault is held: it must
  // not call back into the vault).
  void set_on_restored(std::function<void(const std::filesystem::path&)> on_restored) {
    std::lock_guard lock(mutex_);
    on_restored_ = std::move(on_restored);
  }

  static QuarantineRecord read_record(const Json& entry);

 private:
  // What identifies one version of the index file: any save makes a new file.
  struct FileStamp {
    bool exists = false;
    FolderId id;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    static FileStamp of(const std::filesystem::path& path);
    bool operator==(const FileStamp& other) const;
  };

  std::vector<Json> load_quarantine_db();
  // Takes the index lock and reads the index again when another process changed it.
  Result<FileLock> lock_and_refresh();
  // Writes the index and prints the console line of a failure.
  Status write_index();
  // After a saved index, every move applied to the list is in it.
  void index_saved();
  void recover_interrupted_moves();
  // Brings the list up to every move in the journal that passes its checks; true when the
  // list changed. `refused` counts the entries that failed them: nothing was done for those.
  bool apply_pending(std::size_t& refused);
  // Finishes or undoes one interrupted move; true when the list changed.
  bool recover(const Json& intent, const JournalMove& move,
               std::unordered_map<std::string, std::size_t>& by_name);
  // Takes the index lock into `lock` and finds the record that had this index in the list
  // the caller saw; the failure message when there is none or the lock cannot be had.
  Result<std::size_t> lock_record(long long index, const char* failure, FileLock& lock);
  // The position of the entry with this vault path, or nullopt.
  std::optional<std::size_t> position_of(const std::string& quarantine_path) const;
  // The position of every record by the last name of its vault path (the first, for a name
  // listed twice).
  std::unordered_map<std::string, std::size_t> listed_by_name() const;
  // The vault path for a file of this base name: stamp, path digest, base name; "_1", "_2",
  // ... before the extension for the given attempt; never longer than a file name may be.
  std::filesystem::path vault_path(const std::string& stamp, const std::string& digest,
                                   const std::string& base_name, int attempt) const;
  // The record's vault file if it lies inside the vault folder, else the reason it is refused.
  Result<std::filesystem::path> vault_file_of(const QuarantineRecord& record) const;

  std::filesystem::path quarantine_dir_;
  std::filesystem::path quarantine_db_;
  std::filesystem::path lock_file_;
  NowFn now_;
  // The moves begun whose outcome may not be in a saved index yet.
  QuarantineJournal journal_;
  QuarantineOrigins origins_;
  // The entries as read or written, so hand-edited ones are kept as they stand.
  std::vector<Json> quarantined_files_;
  FileStamp index_stamp_;
  // The journal entries whose outcome the list holds: the next saved index holds them too.
  std::unordered_set<std::string> applied_;
  // The index could not be loaded and could not be copied aside: never overwrite it.
  std::optional<std::string> save_blocked_;
  std::function<void(const std::filesystem::path&)> on_restored_;
  mutable std::mutex mutex_;
};

}  // namespace quillo
