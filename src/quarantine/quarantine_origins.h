#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/json_file.h"
#include "platform/native.h"
#include "platform/result.h"
#include "platform/time_format.h"

namespace quillo {

struct QuarantineRecord;

// The real folders that vault files came from (quarantine_origins.json, by vault path), as
// they were when each file was quarantined. An origin only checks the way back: a restore
// goes only to the folder that the record's original path names now.
class QuarantineOrigins {
 public:
  QuarantineOrigins(std::filesystem::path file, NowFn now);

  const std::filesystem::path& file() const { return file_; }
  // Keeps `folder` (nothing when empty) for the vault file, and drops the entries of vault
  // files that `index` no longer lists, so the file never outgrows the index.
  void set(const std::string& quarantine_path, const std::string& folder,
           const std::vector<Json>& index) const;
  // The folder a restore of the record puts its file in, held open, and its path in
  // `folder`: the origin, only when it is the folder the original path leads to now, opened
  // without following a link; a missing one is made only where the original path leads.
  // Else the refusal.
  Result<UniqueFolder> open_restore_folder(const QuarantineRecord& record,
                                           std::filesystem::path& folder) const;

 private:
  // The recorded origin; for a record from before origins were kept, the folder as its
  // original path resolves now.
  std::filesystem::path folder_of(const QuarantineRecord& record) const;

  std::filesystem::path file_;
  NowFn now_;
};

}  // namespace quillo
