#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.h"
#include "scan/hash_feed.h"
#include "scan/yara_rules.h"

namespace quillo {

inline constexpr const char* SIGNATURE_FOLDER_NAME = "signatures";
// A signature file larger than this (1 GiB) is refused unread.
inline constexpr std::uintmax_t SIGNATURE_FILE_MAX_BYTES = std::uintmax_t{1} << 30;

struct FolderSignatures {
  std::vector<HashFeed> feeds;
  std::shared_ptr<const YaraRules> rules;
  std::size_t rule_files = 0;  // rule files that compiled
};

// True when a file of this name in the folder is the folder's own: hidden files and files
// still being downloaded or written (*.part, *.tmp, *.crdownload) are neither loaded nor
// looked at, so a download in progress never starts a reload.
bool is_signature_folder_candidate(std::string_view name);

// Loads the hash lists (*.hdb, *.hsb, *.txt) and rule files (*.yar, *.yara) directly in the
// folder whose names are candidates, in name order, with one console line for each file. A file
// that is no regular file, a link leading out of the folder or one over the size limit is refused
// unread, so a FIFO cannot block the load; a missing folder loads nothing.
// Where the compiled rules are kept between starts: rules.bin in the program's cache folder
// (none when no cache folder is known).
std::filesystem::path compiled_rules_file(const KnownFolders& folders);

// With `rules_cache`, the compiled rules are kept in that file between loads.
FolderSignatures load_signature_folder(const std::filesystem::path& folder,
                                       std::uintmax_t max_bytes = SIGNATURE_FILE_MAX_BYTES,
                                       const std::filesystem::path& rules_cache = {});

// What the folder holds now, as a text that changes when a file in it is added, removed,
// renamed or written: names, sizes and modification times of the candidates. Empty for a
// missing folder.
std::string signature_folder_state(const std::filesystem::path& folder);

// The periodic look at the folder: a change is loaded only once it has held still from one
// look to the next, so a file still being written is never loaded half-way.
class SignatureFolderLook {
 public:
  // Takes what the folder holds now as loaded: make it before the load it stands for.
  explicit SignatureFolderLook(std::filesystem::path folder);

  // True when the folder differs from what was loaded and the previous look found it the
  // same: the caller reloads now, and what this look saw counts as loaded.
  bool look();
  // A load by other means read the folder as it was in `state`, taken just before it.
  void loaded(std::string state);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::string loaded_;
  std::optional<std::string> pending_;  // a change seen once, not yet still
};

}  // namespace quillo
