#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// Loads the hash lists (*.hdb, *.hsb, *.txt) and rule files (*.yar, *.yara) directly in the
// folder, in name order, with one console line for each file. A file that is no regular
// file, a link leading out of the folder or one over the size limit is refused unread, so a
// FIFO cannot block the load; a missing folder loads nothing.
FolderSignatures load_signature_folder(const std::filesystem::path& folder,
                                       std::uintmax_t max_bytes = SIGNATURE_FILE_MAX_BYTES);

// What the folder holds now, as a text that changes when a file in it is added, removed,
// renamed or written: names, sizes and modification times. Empty for a missing folder.
std::string signature_folder_state(const std::filesystem::path& folder);

}  // namespace quillo
