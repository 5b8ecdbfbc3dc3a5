/*
 * Turns a folder of hash lists and rule files into signatures ready for use, and notices when that
 * folder has changed. A load lists the folder, sorts the names and turns away what may not be
 * read; hash lists are parsed one by one, while rule files are gathered for a single compile at
 * the end. Trouble with one file is told on the console and the others still load. The watcher
 * compares textual states of the folder, and it shares the test of names with the load, so a file
 * passed over for its name does not cause a reload.
 */
#include "scan/signature_folder.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <system_error>

#include "platform/console.h"
#include "platform/fs_ops.h"
#include "platform/native.h"
#include "platform/path_names.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

enum class FileKind { hdb, hsb, txt, rules, other };

// The extension alone decides, in lower case: "LIST.HDB" is a hash list, and "list.hdb.bak" is
// other.
FileKind kind_of(const std::filesystem::path& file) {
  const std::string extension = to_lower_text(utf8_text(file.extension()));
  if (extension == ".hdb") return FileKind::hdb;
  if (extension == ".hsb") return FileKind::hsb;
  if (extension == ".txt") return FileKind::txt;
  if (extension == ".yar" || extension == ".yara") return FileKind::rules;
  return FileKind::other;
}

// Compares whole path components, not characters: for the folder /a/sig, /a/sig/x.hdb lies within,
// while /a/sig2/x.hdb differs at the second name and does not. The folder itself gives false,
// since nothing of the path is left after the match. Both paths must be canonical, or ".." and
// links would mislead the comparison.
bool lies_within(const std::filesystem::path& real_folder, const std::filesystem::path& real) {
  const auto [folder_end, path_end] =
      std::mismatch(real_folder.begin(), real_folder.end(), real.begin(), real.end());
  return folder_end == real_folder.end() && path_end != real.end();
}

// Why the file may not be read, or empty when it may.
std::string refusal(const std::filesystem::path& file, const std::filesystem::path& real_folder,
                    std::uintmax_t max_bytes) {
  std::error_code error;
  // symlink_status looks at the link itself, so only links pay for the canonical path. A link
  // whose target cannot be resolved is refused like one that leads outside.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, error))) {
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    if (error || !lies_within(real_folder, real)) return "符号链接指向特征文件夹之外";
  }
  const Result<EntryInfo> info = entry_info(file, true);
  if (!info) return info.error();
  if (info.value().kind != EntryKind::regular) return NOT_REGULAR_FILE;
  // The limit is inclusive: a file of exactly max_bytes passes.
  if (info.value().size > max_bytes) {
    return "文件过大 (" + std::to_string(info.value().size) + " 字节，上限 " +
           std::to_string(max_bytes) + " 字节)";
  }
  return {};
}

void load_hash_list(const std::filesystem::path& file, FeedFormat format,
                    std::vector<HashFeed>& feeds) {
  const std::string name = utf8_text(file.filename());
  // Running out of memory becomes an ordinary failure of this one list, so the lists and rules
  // after it still get their turn.
  Result<HashFeed> loaded = [&]() -> Result<HashFeed> {
    try {
      return load_hash_feed(file, format);
    } catch (const std::bad_alloc&) {
      return Result<HashFeed>::failure("内存不足");
    }
  }();
  if (!loaded) {
    console_line("❌ 读取特征文件失败: " + name + ": " + loaded.error());
    return;
  }
  HashFeed& feed = loaded.value();
  std::string line = "✅ 已加载特征文件: " + name + ": " + std::to_string(feed.loaded) + " 条";
  if (feed.skipped > 0) line += "（跳过 " + std::to_string(feed.skipped) + " 行无效内容）";
  console_line(line);
  if (feed.empty_file_lines > 0) {
    console_line("⚠️ 特征文件 " + name + " 中有 " + std::to_string(feed.empty_file_lines) +
                 " 行是空文件的摘要，已拒绝（空文件从不按摘要判断）");
  }
  // Moved last, because the console lines above read the feed's counters. A list with no valid
  // line is kept too and counts as a loaded file.
  feeds.push_back(std::move(feed));
}

}  // namespace

bool is_signature_folder_candidate(std::string_view name) {
  // Hidden files are an editor's or a download's own.
  if (name.empty() || name.front() == '.') return false;
  const std::string lowered = to_lower_text(name);
  // Only the end of the name counts: "rules.yar.part" is left out, "part.yar" is not.
  for (const std::string_view unfinished : {".part", ".tmp", ".crdownload"}) {
    if (lowered.ends_with(unfinished)) return false;
  }
  return true;
}

FolderSignatures load_signature_folder(const std::filesystem::path& folder,
                                       std::uintmax_t max_bytes,
                                       const std::filesystem::path& rules_cache) {
  FolderSignatures loaded;
  std::error_code error;
  // The link itself is tested, not its target: a folder that is a dangling link goes on to the
  // listing and is reported there, while a missing one returns quietly.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return loaded;
  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator listing(folder, error);
  // A failed increment ends the loop with the error still set. The check below then drops the
  // names gathered so far, so a listing cut short never loads as if it were the whole folder.
  for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    const std::filesystem::path& file = listing->path();
    if (!is_signature_folder_candidate(utf8_text(file.filename()))) continue;
    // Folders hold included rules.
    std::error_code kind_error;
    // Links are not followed here, so a link to a folder stays in the list and is turned away
    // later with a console line instead of vanishing silently.
    if (std::filesystem::is_directory(listing->symlink_status(kind_error))) continue;
    files.push_back(file);
  }
  if (error) {
    console_line("❌ 读取特征文件夹失败: " + utf8_text(folder) + ": " + error.message());
    return loaded;
  }
  // A directory listing comes in no promised order. Sorting fixes the order of the feeds and of
  // the rule files, on which the console lines and the fingerprints of the loaded set are built.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().native() < b.filename().native();
  });
  const std::filesystem::path real_folder = std::filesystem::canonical(folder, error);
  std::vector<std::filesystem::path> rule_files;
  for (const std::filesystem::path& file : files) {
    const std::string name = utf8_text(file.filename());
    const FileKind kind = kind_of(file);
    if (kind == FileKind::other) {
      console_line("⚠️ 不支持的特征文件，已忽略: " + name);
      continue;
    }
    if (const std::string refused = refusal(file, real_folder, max_bytes); !refused.empty()) {
      console_line("❌ 特征文件已拒绝: " + name + ": " + refused);
      continue;
    }
    // Unsupported files have left the loop above, so only rule files reach the default case.
    switch (kind) {
      case FileKind::hdb:
        load_hash_list(file, FeedFormat::hdb, loaded.feeds);
        break;
      case FileKind::hsb:
        load_hash_list(file, FeedFormat::hsb, loaded.feeds);
        break;
      case FileKind::txt:
        load_hash_list(file, FeedFormat::txt, loaded.feeds);
        break;
      default:
        rule_files.push_back(file);
        break;
    }
  }
  // Without rule files the rules pointer stays null, which users of the result must allow for.
  if (rule_files.empty()) return loaded;
  std::vector<YaraFileReport> reports;
  loaded.rules = YaraRules::compile(rule_files, folder, max_bytes, reports, rules_cache);
  // A report can carry slow-rule warnings and still count as loaded. Only a file neither refused
  // nor in error raises rule_files.
  for (const YaraFileReport& report : reports) {
    const std::string name = utf8_text(report.file.filename());
    for (const std::string& slow : report.slow) {
      console_line("⚠️ YARA规则可能拖慢扫描: " + name + ": " + slow);
    }
    if (report.refused) {
      console_line("❌ 特征文件已拒绝: " + name + ": " + report.error);
    } else if (!report.error.empty()) {
      console_line("❌ YARA规则文件无法编译，已跳过: " + name + ": " + report.error);
    } else {
      ++loaded.rule_files;
      console_line("✅ 已加载特征文件: " + name + ": " + std::to_string(report.rules) + " 条规则");
    }
  }
  return loaded;
}

std::filesystem::path compiled_rules_file(const KnownFolders& folders) {
  return folders.cache_file("rules.bin");
}

std::string signature_folder_state(const std::filesystem::path& folder) {
  // By name, so the listing's order does not count.
  std::map<std::filesystem::path, std::string> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (!is_signature_folder_candidate(utf8_text(it->path().filename()))) continue;
    std::error_code ignored;
    // An entry that is no regular file counts with size 0. A subfolder is thus seen by its name
    // and modification time, though the load does not read it as a signature file.
    const std::uintmax_t size = it->is_regular_file(ignored) ? it->file_size(ignored) : 0;
    entries[it->path().filename()] =
        std::to_string(size) + "|" +
        std::to_string(it->last_write_time(ignored).time_since_epoch().count());
  }
  std::string state;
  for (const auto& [name, seen] : entries) {
    const PathText& text = name.native();
    // The name goes in as its raw native bytes, so no conversion can make two different names look
    // alike. A 12-byte a.hdb gives the name's bytes, then "|12|", its time and a line break.
    state.append(reinterpret_cast<const char*>(text.data()),
                 text.size() * sizeof(PathText::value_type));
    state += "|" + seen + "\n";
  }
  return state;
}

// loaded_ is read through folder_, since the parameter has been moved from by then; folder_ must
// stay declared before loaded_.
SignatureFolderLook::SignatureFolderLook(std::filesystem::path folder)
    : folder_(std::move(folder)), loaded_(signature_folder_state(folder_)) {}

// With A loaded, a look that sees B stores it and returns false; the next look returns true if it
// sees B again, but if it sees C, C becomes the pending state and the wait starts over.
bool SignatureFolderLook::look() {
  std::string state = signature_folder_state(folder_);
  if (state == loaded_) {
    pending_.reset();  // changed back before it was loaded
    return false;
  }
  // An empty optional differs from every state, even the empty text of a removed folder, so that
  // change too has to be seen twice.
  if (pending_ != state) {
    pending_ = std::move(state);  // still moving, or new: wait for it to hold still
    return false;
  }
  // Recorded before the caller reloads: a file changed during that load differs from this state
  // and shows up at the next look.
  loaded(std::move(state));
  return true;
}

// A pending change was measured against the old state, so it is dropped together with it.
void SignatureFolderLook::loaded(std::string state) {
  loaded_ = std::move(state);
  pending_.reset();
}

}  // namespace quillo
