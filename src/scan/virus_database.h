#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/native.h"
#include "platform/time_format.h"

namespace re2 {
class RE2;
}

namespace quillo {

// A virus_db.json larger than this (512 MiB, room for millions of digests) is not read: it is
// moved aside and the default database takes its place.
inline constexpr std::uintmax_t VIRUS_DB_FILE_MAX_BYTES = std::uintmax_t{512} << 20;

// The verdict on one file.
struct CheckVerdict {
  bool is_threat = false;
  std::string reason;

  friend bool operator==(const CheckVerdict&, const CheckVerdict&) = default;
};

// Whether a verdict may rest on name patterns and path words, or on digests alone.
enum class Heuristics { on, off };

struct Signatures {
  std::set<std::string> md5;
  std::set<std::string> sha256;
  std::vector<std::string> patterns;
  std::set<std::string> suspicious_extensions;
  // Category name and its words, both in the order they are tried.
  std::vector<std::pair<std::string, std::vector<std::string>>> suspicious_paths;
};

// The signatures by which files are judged, the editable part kept in virus_db.json.
// After construction the signatures are only read, so check_file may run on several
// threads at once.
class VirusDatabase {
 public:
  // Loads (or creates) virus_db.json in the given data folder.
  explicit VirusDatabase(const std::filesystem::path& data_folder, NowFn now = system_now);
  ~VirusDatabase();
  VirusDatabase(const VirusDatabase&) = delete;
  VirusDatabase& operator=(const VirusDatabase&) = delete;

  CheckVerdict check_file(const std::filesystem::path& file_path,
                          Heuristics heuristics = Heuristics::on) const;
  // The verdict on a file that a walk met: the entry `name` of the folder open as
  // `folder_fd`, whose full path is `file_path`. The file is read relative to its folder,
  // so no path length keeps it from being judged.
  // With heuristics off only the digests of a file with a suspicious extension are tried.
  CheckVerdict check_file_at(FolderHandle folder_fd, const NativeChar* name,
                             const std::filesystem::path& file_path,
                             Heuristics heuristics = Heuristics::on) const;
  // Lower-case hexadecimal MD5 of the file's content, or empty when it cannot be read.
  std::string calculate_file_hash(const std::filesystem::path& file_path) const;
  bool save_database();

  const std::filesystem::path& db_file() const { return db_file_; }
  const Signatures& signatures() const { return signatures_; }

  static const std::vector<std::string>& default_patterns();

 private:
  struct Compiled;

  void load_database();
  void create_default_database();
  void compile_patterns();
  // Step 3 of the verdict, for files with a suspicious extension.
  std::optional<CheckVerdict> check_signatures(FolderHandle folder_fd, const NativeChar* name,
                                               const std::filesystem::path& file_path,
                                               Heuristics heuristics) const;

  std::filesystem::path db_file_;
  NowFn now_;
  Signatures signatures_;
  std::vector<std::unique_ptr<Compiled>> compiled_;
  // The file could not be loaded and could not be kept aside: never overwrite it.
  std::optional<std::string> save_blocked_;
};

}  // namespace quillo
