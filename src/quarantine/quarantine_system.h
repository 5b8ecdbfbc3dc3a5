#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_file.h"
#include "platform/result.h"
#include "platform/time_format.h"

namespace quillo {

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

// A quarantine.json larger than this (64 MiB, some hundred thousand records) is not read: it
// is moved aside and the vault starts with an empty index.
inline constexpr std::uintmax_t QUARANTINE_INDEX_MAX_BYTES = std::uintmax_t{64} << 20;

// Moves suspicious files into the vault folder of the data folder, keeps their index in
// quarantine.json, and moves them back or removes them for good. UI thread only.
class QuarantineSystem {
 public:
  // Creates the vault folder (a failure throws: it ends the start) and loads the index.
  explicit QuarantineSystem(const std::filesystem::path& data_folder, NowFn now = system_now);

  OpResult quarantine_file(const std::filesystem::path& file_path, const std::string& threat_info);
  OpResult restore_file(long long index);
  OpResult delete_file(long long index);
  QuarantineInfo get_quarantine_info() const;
  bool save_quarantine_db();

  const std::filesystem::path& quarantine_dir() const { return quarantine_dir_; }
  const std::filesystem::path& quarantine_db() const { return quarantine_db_; }
  std::size_t size() const { return quarantined_files_.size(); }

  static QuarantineRecord read_record(const Json& entry);

 private:
  std::vector<Json> load_quarantine_db();
  // Writes the index and prints the console line of a failure.
  Status write_index();
  // The vault path for a file of this base name: stamp, path digest, base name; "_1", "_2",
  // ... before the extension for the given attempt; never longer than a file name may be.
  std::filesystem::path vault_path(const std::string& stamp, const std::string& digest,
                                   const std::string& base_name, int attempt) const;
  // The record's vault file if it lies inside the vault folder, else the reason it is refused.
  Result<std::filesystem::path> vault_file_of(const QuarantineRecord& record) const;

  std::filesystem::path quarantine_dir_;
  std::filesystem::path quarantine_db_;
  NowFn now_;
  // The entries as read or written, so hand-edited ones are kept as they stand.
  std::vector<Json> quarantined_files_;
  // The index could not be loaded and could not be copied aside: never overwrite it.
  std::optional<std::string> save_blocked_;
};

}  // namespace quillo
