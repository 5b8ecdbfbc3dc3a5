#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/native.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "scan/signature_set.h"
#include "scan/verdict_rules.h"
#include "scan/virus_verdict.h"

namespace quillo {

// A virus_db.json larger than this (512 MiB, room for millions of digests) is not read: it is
// moved aside and the default database takes its place.
inline constexpr std::uintmax_t VIRUS_DB_FILE_MAX_BYTES = std::uintmax_t{512} << 20;

// The signatures by which files are judged: the editable part kept in virus_db.json, the
// hash lists and rules of the signature folder beside it, and the built-in words. A load
// makes one read-only set of them; workers judge with the set they took, so a reload puts a
// new set in place without disturbing them.
class VirusDatabase {
 public:
  // The program creates virus_db.json when it is missing and sets aside one that cannot be
  // loaded; a reader of the same folder (the command-line scanner) changes nothing and only
  // says why it could not load it.
  enum class Mode { program, read_only };

  // Loads (or creates) virus_db.json in the given data folder and the signature folder in it.
  // `rules_cache`, when given, keeps the compiled rules between starts (in the user's cache
  // folder: the program and the command-line scanner share it, and neither writes it into
  // the data folder).
  explicit VirusDatabase(const std::filesystem::path& data_folder, NowFn now = system_now,
                         Mode mode = Mode::program, std::filesystem::path rules_cache = {});
  ~VirusDatabase();
  VirusDatabase(const VirusDatabase&) = delete;
  VirusDatabase& operator=(const VirusDatabase&) = delete;

  // The verdict with the current signatures. For one file now and then; a worker judging
  // many keeps a FileChecker of its own.
  CheckVerdict check_file(const std::filesystem::path& file_path,
                          Heuristics heuristics = Heuristics::on) const;
  // The verdict on a file that a walk met: the entry `name` of the folder open as
  // `folder_fd`, whose full path is `file_path`, read relative to its folder.
  CheckVerdict check_file_at(FolderHandle folder_fd, const NativeChar* name,
                             const std::filesystem::path& file_path,
                             const VerdictRules& rules = {}) const;
  // Lower-case hexadecimal MD5 of the file's content, or empty when it cannot be read.
  std::string calculate_file_hash(const std::filesystem::path& file_path) const;
  bool save_database();

  const std::filesystem::path& db_file() const { return db_file_; }
  const std::filesystem::path& signature_folder() const { return signature_folder_; }
  // The current set's signatures of virus_db.json; valid until the second reload after.
  const Signatures& signatures() const { return snapshot()->signatures; }
  // The current set, for a worker to keep while it runs.
  std::shared_ptr<const SignatureSet> snapshot() const;
  SignatureCounts counts() const { return snapshot()->counts(); }

  // Loads virus_db.json and the signature folder again into a new set, beside the current
  // one, and puts it in place once loaded; on a failure (a virus_db.json that cannot be
  // loaded is left as it is) the current set stays and the failure says why. Any thread.
  Result<SignatureCounts> reload();

  // In read_only mode: why virus_db.json could not be loaded (the defaults serve), or empty.
  const std::string& load_error() const { return load_error_; }

  static const std::vector<std::string>& default_patterns();

 private:
  std::shared_ptr<SignatureSet> new_set() const;
  void load_database(Signatures& into);
  void create_default_database(Signatures& into);
  bool save_signatures(const Signatures& signatures);
  void finish_set(SignatureSet& set) const;

  std::filesystem::path db_file_;
  std::filesystem::path signature_folder_;
  NowFn now_;
  Mode mode_;
  std::filesystem::path rules_cache_;
  mutable std::mutex mutex_;  // guards current_ and retired_
  std::shared_ptr<const SignatureSet> current_;
  // The set before the last reload, kept so that a reference signatures() gave out just
  // before it (on the UI thread, while a worker reloads) stays good.
  std::shared_ptr<const SignatureSet> retired_;
  // The file could not be loaded and could not be kept aside: never overwrite it.
  std::optional<std::string> save_blocked_;
  std::string load_error_;
};

}  // namespace quillo
