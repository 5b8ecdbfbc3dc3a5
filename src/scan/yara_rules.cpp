#include "scan/yara_rules.h"

#include <yara.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "platform/cpu_budget.h"
#include "platform/fs_ops.h"
#include "platform/native.h"
#include "platform/text_case.h"
#include "scan/generation_hash.h"

namespace quillo {
namespace {

// libyara's own state, made once for the process and kept to its end: scanners may run on
// any thread until then.
bool library_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = yr_initialize() == ERROR_SUCCESS; });
  return ready;
}

constexpr const char* EXTERNAL_VARIABLES[] = {"filename", "filepath", "extension", "filetype",
                                              "owner"};

// Whether `name`, as an include names a file, stays inside the folder: relative, without
// ".." or an empty part, and on Windows without a drive or a stream.
bool plain_relative(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == ".." || (part.empty() && end != name.size())) return false;
    start = end + 1;
  }
  return true;
}

// What the compiler callbacks of one compilation share.
struct Compilation {
  std::filesystem::path folder;
  std::filesystem::path real_folder;
  std::uintmax_t max_bytes = 0;
  std::vector<std::string>* errors = nullptr;    // "{line}: {message}"
  std::vector<std::string>* warnings = nullptr;  // null: warnings are not wanted
  // The bytes all includes of the rule set may still take, and what each rule file's
  // includes took already (by file and included file), so that compiling a file again
  // among the others costs nothing more; never given back, so a rule file that fails
  // cannot make the next one read as much again.
  std::uintmax_t budget = 0;
  std::map<std::pair<std::size_t, FolderId>, std::uintmax_t> charged;
  // The rule file being added, and the files its includes read so far.
  std::size_t source = 0;
  std::set<FolderId> included;
  // Why an include was refused, for the file's line instead of libyara's "can't open".
  std::string refusal;
  // What the includes of the compilation together gave, in the order read.
  GenerationHash includes;

  void begin_source(std::size_t index) {
    source = index;
    included.clear();
    refusal.clear();
  }
};

std::string located(const char* file_name, int line, const char* message) {
  std::string text;
  if (file_name != nullptr && *file_name != '\0') text += valid_utf8_or_replaced(file_name) + " ";
  text += "第 " + std::to_string(line) + " 行: " + valid_utf8_or_replaced(message);
  return text;
}

void on_message(int level, const char* file_name, int line, const YR_RULE*, const char* message,
                void* data) {
  auto* compilation = static_cast<Compilation*>(data);
  if (level == YARA_ERROR_LEVEL_ERROR) {
    compilation->errors->push_back(located(file_name, line, message));
  } else if (compilation->warnings != nullptr) {
    compilation->warnings->push_back(located(file_name, line, message));
  }
}

// The content of an include, or null (the compiler then names the include as not found).
const char* read_include(const char* include_name, const char*, const char*, void* data) {
  auto* compilation = static_cast<Compilation*>(data);
  if (include_name == nullptr || !plain_relative(include_name)) return nullptr;
  const std::filesystem::path path = compilation->folder / utf8_path(include_name);
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) return nullptr;
  // A link may not lead out of the folder.
  const auto [folder_end, real_end] = std::mismatch(
      compilation->real_folder.begin(), compilation->real_folder.end(), real.begin(), real.end());
  if (folder_end != compilation->real_folder.end()) return nullptr;
  const Result<EntryInfo> info = entry_info(real, true);
  if (!info) return nullptr;
  // Once is all a rule file needs of a file; twenty times would cost twenty times the work.
  if (!compilation->included.insert(info.value().id).second) {
    compilation->refusal = "同一文件被包含了不止一次: " + valid_utf8_or_replaced(include_name);
    return nullptr;
  }
  std::uintmax_t& charged = compilation->charged[{compilation->source, info.value().id}];
  const std::uintmax_t allowed = std::min(compilation->max_bytes, charged + compilation->budget);
  Result<std::string> text = read_file_bytes(real, allowed);
  if (text.is(QuilloError::too_large)) {
    const std::string limit = std::to_string(compilation->max_bytes);
    compilation->refusal = (info.value().size > compilation->max_bytes
                                ? "包含的文件过大 (" + std::to_string(info.value().size) +
                                      " 字节，上限 " + limit + " 字节): "
                                : "所有规则文件包含的文件合计超过上限 " + limit + " 字节: ") +
                           valid_utf8_or_replaced(include_name);
    return nullptr;
  }
  if (!text || text.value().find('\0') != std::string::npos) return nullptr;
  if (text.value().size() > charged) {
    compilation->budget -= text.value().size() - charged;
    charged = text.value().size();
  }
  compilation->includes.add(std::string_view(include_name));
  compilation->includes.add(text.value());
  char* copy = static_cast<char*>(std::malloc(text.value().size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.value().c_str(), text.value().size() + 1);
  return copy;
}

void free_include(const char* content, void*) { std::free(const_cast<char*>(content)); }

struct CompilerDeleter {
  void operator()(YR_COMPILER* compiler) const { yr_compiler_destroy(compiler); }
};
using UniqueCompiler = std::unique_ptr<YR_COMPILER, CompilerDeleter>;

UniqueCompiler new_compiler(Compilation& compilation) {
  YR_COMPILER* made = nullptr;
  if (yr_compiler_create(&made) != ERROR_SUCCESS) return nullptr;
  UniqueCompiler compiler(made);
  yr_compiler_set_callback(compiler.get(), on_message, &compilation);
  yr_compiler_set_include_callback(compiler.get(), read_include, free_include, &compilation);
  for (const char* name : EXTERNAL_VARIABLES) {
    if (yr_compiler_define_string_variable(compiler.get(), name, "") != ERROR_SUCCESS) {
      return nullptr;
    }
  }
  return compiler;
}

struct Source {
  std::size_t report;  // index in the reports
  std::string text;
  std::string space;  // its namespace: the file's name
};

}  // namespace

bool yara_available() { return true; }

std::shared_ptr<const YaraRules> YaraRules::compile(const std::vector<std::filesystem::path>& files,
                                                    const std::filesystem::path& folder,
                                                    std::uintmax_t max_file_bytes,
                                                    std::vector<YaraFileReport>& reports) {
  Compilation compilation;
  compilation.folder = folder;
  std::error_code error;
  compilation.real_folder = std::filesystem::canonical(folder, error);
  compilation.max_bytes = max_file_bytes;
  compilation.budget = max_file_bytes;
  std::vector<Source> sources;
  for (const std::filesystem::path& file : files) {
    YaraFileReport report;
    report.file = file;
    if (!library_ready()) {
      report.error = "YARA 库无法初始化";
      reports.push_back(std::move(report));
      continue;
    }
    Result<std::string> text = read_file_bytes(file, max_file_bytes);
    if (!text) {
      report.error = text.error();
    } else if (text.value().find('\0') != std::string::npos) {
      report.error = "文件含有空字符，不是规则文本";
    } else {
      // Alone first: a compiler that met an error takes nothing more.
      std::vector<std::string> errors;
      compilation.errors = &errors;
      compilation.warnings = &report.slow;
      const UniqueCompiler alone = new_compiler(compilation);
      const std::string space = utf8_text(file.filename());
      compilation.begin_source(reports.size());
      if (!alone) {
        report.error = "YARA 编译器无法创建";
      } else if (yr_compiler_add_string(alone.get(), text.value().c_str(), space.c_str()) != 0) {
        report.refused = !compilation.refusal.empty();
        report.error = report.refused   ? compilation.refusal
                       : errors.empty() ? std::string("无法编译")
                                        : errors.front();
      } else {
        sources.push_back(Source{reports.size(), std::move(text).value(), space});
      }
    }
    reports.push_back(std::move(report));
  }
  compilation.warnings = nullptr;  // said once, by the compilation alone
  // Then all together. Should a file that compiled alone fail among the others, it is left
  // out and the rest compiled again.
  while (!sources.empty()) {
    std::vector<std::string> errors;
    compilation.errors = &errors;
    compilation.includes = GenerationHash();
    const UniqueCompiler together = new_compiler(compilation);
    if (!together) return nullptr;
    std::size_t failed = sources.size();
    for (std::size_t i = 0; i < sources.size() && failed == sources.size(); ++i) {
      compilation.begin_source(sources[i].report);
      if (yr_compiler_add_string(together.get(), sources[i].text.c_str(),
                                 sources[i].space.c_str()) != 0) {
        failed = i;
      }
    }
    if (failed != sources.size()) {
      YaraFileReport& report = reports[sources[failed].report];
      report.refused = !compilation.refusal.empty();
      report.error = report.refused   ? compilation.refusal
                     : errors.empty() ? std::string("无法与其他规则文件一起编译")
                                      : errors.front();
      sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(failed));
      continue;
    }
    YR_RULES* rules = nullptr;
    if (yr_compiler_get_rules(together.get(), &rules) != ERROR_SUCCESS) return nullptr;
    std::size_t count = 0;
    const YR_RULE* rule = nullptr;
    yr_rules_foreach(rules, rule) {
      ++count;
      const std::string_view space = rule->ns->name;
      for (const Source& source : sources) {
        if (source.space == space) ++reports[source.report].rules;
      }
    }
    if (count == 0) {
      yr_rules_destroy(rules);
      return nullptr;
    }
    GenerationHash sources_hash;
    sources_hash.add_word(YR_VERSION_HEX);
    for (const Source& source : sources) {
      sources_hash.add(source.space);
      sources_hash.add(source.text);
    }
    sources_hash.add_word(compilation.includes.value());
    return std::shared_ptr<const YaraRules>(new YaraRules(rules, count, sources_hash.value()));
  }
  return nullptr;
}

YaraRules::~YaraRules() { yr_rules_destroy(static_cast<YR_RULES*>(rules_)); }

namespace {

struct ScanState {
  std::string rule;
};

int on_scan(YR_SCAN_CONTEXT*, int message, void* message_data, void* data) {
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  static_cast<ScanState*>(data)->rule = static_cast<const YR_RULE*>(message_data)->identifier;
  return CALLBACK_ABORT;  // the first match decides
}

}  // namespace

YaraScanner::YaraScanner(std::shared_ptr<const YaraRules> rules, int timeout_seconds,
                         ThreadClock cpu)
    : rules_(std::move(rules)),
      timeout_seconds_(std::max(timeout_seconds, 1)),
      cpu_(cpu ? std::move(cpu) : ThreadClock(this_thread_cpu_time)) {
  if (!rules_) return;
  YR_SCANNER* scanner = nullptr;
  if (yr_scanner_create(static_cast<YR_RULES*>(rules_->handle()), &scanner) != ERROR_SUCCESS) {
    return;
  }
  yr_scanner_set_flags(scanner, SCAN_FLAGS_FAST_MODE | SCAN_FLAGS_REPORT_RULES_MATCHING);
  yr_scanner_set_timeout(scanner, timeout_seconds);
  scanner_ = scanner;
}

YaraScanner::~YaraScanner() {
  if (scanner_ != nullptr) yr_scanner_destroy(static_cast<YR_SCANNER*>(scanner_));
}

YaraMatch YaraScanner::scan(const std::uint8_t* data, std::size_t size) {
  YaraMatch match;
  if (scanner_ == nullptr) return match;
  auto* scanner = static_cast<YR_SCANNER*>(scanner_);
  ScanState state;
  yr_scanner_set_callback(scanner, on_scan, &state);
  // A buffer of no bytes is still content: rules on the file's size alone may match it.
  static const std::uint8_t nothing = 0;
  // libyara's limit is of the clock on the wall. Cut short with less processor time than
  // the limit, the scan is made again with the wall time that share of a core needs: at most
  // 32 times the limit, three times over.
  constexpr int TRIES = 3;
  constexpr double LEAST_SHARE = 1.0 / 32;
  const double limit = timeout_seconds_;
  int timeout = timeout_seconds_;
  int result = ERROR_SUCCESS;
  for (int attempt = 1;; ++attempt) {
    yr_scanner_set_timeout(scanner, timeout);
    const auto wall_start = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds cpu_start = cpu_();
    result = yr_scanner_scan_mem(scanner, size == 0 ? &nothing : data, size);
    if (result != ERROR_SCAN_TIMEOUT || !state.rule.empty() || attempt == TRIES) break;
    const double cpu = std::chrono::duration<double>(cpu_() - cpu_start).count();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (cpu >= 0.8 * limit || wall <= 0) break;  // it had its time
    const double share = std::max(cpu / wall, LEAST_SHARE);
    timeout = static_cast<int>(std::ceil(limit / share));
  }
  yr_scanner_set_timeout(scanner, timeout_seconds_);
  if (!state.rule.empty()) {
    match.outcome = YaraMatch::Outcome::matched;
    match.rule = valid_utf8_or_replaced(state.rule);
  } else if (result == ERROR_SCAN_TIMEOUT) {
    match.outcome = YaraMatch::Outcome::timed_out;
  } else if (result != ERROR_SUCCESS) {
    match.outcome = YaraMatch::Outcome::failed;
    match.error = "libyara 错误 " + std::to_string(result);
  }
  return match;
}

}  // namespace quillo
