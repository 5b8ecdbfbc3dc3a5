#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillo {

// Why rule files are not loaded by a build without libyara.
inline constexpr const char* YARA_UNAVAILABLE = "此版本不支持 YARA 规则（构建时没有 libyara）";
// Whether this build judges by YARA rules.
bool yara_available();

// One rule file of the signature folder and what became of it.
struct YaraFileReport {
  std::filesystem::path file;
  std::size_t rules = 0;          // rules it holds, once compiled
  std::string error;              // why it was skipped: "{line}: {message}", empty when loaded
  bool refused = false;           // skipped for what it includes, not for its rules
  std::vector<std::string> slow;  // the compiler's warnings, "{line}: {message}" each
};

// The YARA rules of the signature folder, compiled once and shared read-only by every
// scanner. Each file is compiled alone first, so one that does not compile is skipped and
// the others still load; each has a namespace of its own (its name), so two files may
// name a rule alike. An include is read only from inside the folder (no absolute name, no
// "..", no link leading out), as a regular file no larger than the list limit; all the
// includes of the rule set together get that limit once, and a rule file includes a file
// (by identity) once at most, so a small file cannot make the load read gigabytes. The
// external variables public rule sets use (filename, filepath, extension, filetype, owner)
// are defined, empty.
class YaraRules {
 public:
  // Compiles the files, in the order given; null when none of them holds a rule.
  // `max_file_bytes` bounds each file, each include and the sum of all includes. With a
  // `cache_file`, the compiled set and the reports are kept there between starts, keyed by
  // every rule file's name, size, modification time and bytes, every include's bytes and the
  // library's version: taken when all of them are as they were, else compiled afresh and
  // written again. A cache that fails its checks is discarded with one console line.
  static std::shared_ptr<const YaraRules> compile(const std::vector<std::filesystem::path>& files,
                                                  const std::filesystem::path& folder,
                                                  std::uintmax_t max_file_bytes,
                                                  std::vector<YaraFileReport>& reports,
                                                  const std::filesystem::path& cache_file = {});
  ~YaraRules();
  YaraRules(const YaraRules&) = delete;
  YaraRules& operator=(const YaraRules&) = delete;

  std::size_t rule_count() const { return rule_count_; }
  void* handle() const { return rules_; }  // YR_RULES*
  // A hash of what the rules were compiled from: each rule file's name and bytes, in order,
  // each include's name and bytes as read, and the library's version.
  std::uint64_t source_hash() const { return source_hash_; }

 private:
  using IncludesRead = std::vector<std::pair<std::string, std::uint64_t>>;
  static std::shared_ptr<const YaraRules> _from_cache(
      const std::filesystem::path& cache_file, std::uint64_t key,
      const std::filesystem::path& folder, std::uintmax_t max_file_bytes,
      const std::vector<std::filesystem::path>& files, std::vector<YaraFileReport>& reports);
  void _save_cache(const std::filesystem::path& cache_file, std::uint64_t key,
                   const std::vector<YaraFileReport>& reports, const IncludesRead& includes) const;

  YaraRules(void* rules, std::size_t count, std::uint64_t source_hash)
      : rules_(rules), rule_count_(count), source_hash_(source_hash) {}
  void* rules_;
  std::size_t rule_count_;
  std::uint64_t source_hash_;
};

// What a scanner made of one piece of content.
struct YaraMatch {
  enum class Outcome { none, matched, timed_out, failed };
  Outcome outcome = Outcome::none;
  std::string rule;   // the first matching rule, in load order
  std::string error;  // libyara's error, for a failed scan
  // Every matching rule in load order (at most VerdictDetails::MAX_RULES), the first one's
  // description, author and reference metadata, its first matching string and that match's
  // offset. Texts are cut at 1,024 bytes and made valid UTF-8.
  std::vector<std::string> rules;
  std::string rule_file;  // the first rule's: the name of its file (its namespace)
  std::string description, author, reference;
  std::string string_id;
  std::optional<std::uint64_t> offset;
};

// A scanner of one thread over shared rules: scanners are not shared between threads.
class YaraScanner {
 public:
  // The time limit is of this thread's processor time: a scan the clock cuts short while the
  // machine gave the thread only part of a core is made again with as much more time as that
  // part needs, so that a busy machine does not end what an idle one would finish. `cpu`
  // reads the thread's processor time (injected in tests).
  using ThreadClock = std::function<std::chrono::nanoseconds()>;
  YaraScanner(std::shared_ptr<const YaraRules> rules, int timeout_seconds,
              ThreadClock cpu = nullptr);
  ~YaraScanner();
  YaraScanner(const YaraScanner&) = delete;
  YaraScanner& operator=(const YaraScanner&) = delete;

  bool ok() const { return scanner_ != nullptr; }
  // Content in memory, read by the caller through its own descriptor: libyara maps a file
  // it opens itself, and a mapped file cut short meanwhile ends the process (SIGBUS).
  YaraMatch scan(const std::uint8_t* data, std::size_t size);

 private:
  std::shared_ptr<const YaraRules> rules_;
  void* scanner_ = nullptr;  // YR_SCANNER*
  int timeout_seconds_ = 0;
  ThreadClock cpu_;
};

}  // namespace quillo
