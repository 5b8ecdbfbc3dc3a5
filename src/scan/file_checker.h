#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/native.h"
#include "scan/content_facts.h"
#include "scan/verdict_rules.h"
#include "scan/virus_verdict.h"

namespace quillo {

class ContentFile;
class YaraScanner;
struct FileDigests;
struct SignatureSet;

// Judges files against one loaded set of signatures. One checker per thread: it keeps the
// thread's rule scanner and read buffer between files.
//
// The steps, the first that decides ending it:
//  0. one of the program's own files: (false, "安全");
//  1. nothing at the path: (false, "文件不存在");
//  2. a file with one of the suspicious extensions whose MD5 (or SHA-256) virus_db.json
//     lists: "已知病毒 (MD5: {digest8})";
//  3. a file up to the content limit whose digest a hash list holds: "已知病毒: {name}";
//  4. ... which a rule matches: "匹配YARA规则: {rule}";
//  5. an archive (by content) with a member judged so, by steps 2 to 4:
//     "{reason} [压缩包内: {member}]";
//  6. with heuristics, a suspicious extension and a name pattern: "匹配病毒模式: {pattern}";
//  7. with heuristics, an archive member judged so by its name;
//  8. with heuristics and path words allowed, a path word: "可疑路径: {category}";
//  9. (false, "安全").
// Without hash lists, rules and archives a file with no suspicious extension is not opened.
class FileChecker {
 public:
  explicit FileChecker(std::shared_ptr<const SignatureSet> signatures);
  ~FileChecker();
  FileChecker(const FileChecker&) = delete;
  FileChecker& operator=(const FileChecker&) = delete;

  // The entry `name` of the folder held as `folder` (a whole path at CURRENT_FOLDER), whose
  // full path is `path`. Never fails: a failure becomes a verdict that is no threat.
  // `keep_going` false ends the reading of an archive early. `facts`, when given, is told
  // what the content steps learnt; nothing more is read or digested for it.
  // A clean verdict says in `unread` why the content was not judged whole, if it was not.
  CheckVerdict check_at(FolderHandle folder, const NativeChar* name,
                        const std::filesystem::path& path, const VerdictRules& rules,
                        const std::function<bool()>& keep_going = {},
                        ContentFacts* facts = nullptr);

  // The verdict check_at gives on a file at `path` whose content steps (2 to 5) find nothing,
  // without touching the file: step 0, then the name steps 6 and 8, else "安全". For a file
  // that was read as an archive (`was_archive`) step 7 would need its members' names: unless
  // step 6 decides, or the heuristics are off, or no pattern could judge a member, the
  // answer is empty and the file must be read again.
  std::optional<CheckVerdict> check_name_only(const std::filesystem::path& path,
                                              const VerdictRules& rules,
                                              bool was_archive = false) const;

  const SignatureSet& signatures() const { return *signatures_; }

 private:
  class Members;
  struct Content;

  // `whole` becomes false when the rules could not judge the content to its end.
  std::optional<CheckVerdict> by_signatures(const FileDigests& digests, bool suspicious,
                                            bool within_limit, std::uint64_t size,
                                            const std::uint8_t* data, std::size_t data_size,
                                            const VerdictRules& rules, const std::string& shown,
                                            bool& whole);
  std::optional<CheckVerdict> by_pattern(const std::string& file_name) const;
  // Steps 6 to 9 on the path `text` whose last component is `file_name`.
  CheckVerdict _by_name(const std::string& text, const std::string& file_name, bool suspicious,
                        const std::optional<CheckVerdict>& weak_member,
                        const VerdictRules& rules) const;
  bool _patterns_may_judge() const;
  CheckVerdict _check_at(FolderHandle folder, const NativeChar* name,
                         const std::filesystem::path& path, const VerdictRules& rules,
                         const std::function<bool()>& keep_going, ContentFacts* facts);
  // Notes why the content is not judged whole; the first reason of a check is the one said.
  void _unread(std::string why);
  YaraScanner* scanner(const VerdictRules& rules);

  std::shared_ptr<const SignatureSet> signatures_;
  std::unique_ptr<YaraScanner> scanner_;
  int scanner_timeout_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::string unread_;  // of the check under way
};

// The extension of a name: from its last dot to its end, in lower case; empty for a name
// without a dot or with only dots before the last one (".exe").
std::string extension_of(std::string_view name);
// The last component of a path as verdicts see it: the UTF-8 text after its last separator.
std::string verdict_file_name(const std::filesystem::path& path);

}  // namespace quillo
