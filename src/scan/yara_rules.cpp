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

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/cpu_budget.h"
#include "platform/fs_ops.h"
#include "platform/hash64.h"
#include "platform/native.h"
#include "platform/text_case.h"
#include "scan/generation_hash.h"
#include "scan/virus_verdict.h"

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
  // What the includes of the compilation together gave, in the order read, and each by
  // name with a hash of its bytes, for the compiled set's cache to check again.
  GenerationHash includes;
  std::vector<std::pair<std::string, std::uint64_t>> includes_read;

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
  GenerationHash bytes;
  bytes.add(text.value());
  compilation->includes_read.emplace_back(include_name, bytes.value());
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

// The cache of a compiled set: a header, what the set was made from and what became of each
// file, libyara's own saved form of the rules, and a checksum of all before it.
//
//   "QLYR", format u32, key u64, then
//   reports: count u32, each: error text, refused u8, rules u64, slow count u32 and texts
//   includes: count u32, each: name text, hash of its bytes u64
//   source hash u64, rule count u64, saved rules: length u64 and bytes
//   checksum u64
// Texts are a u32 length and their bytes; numbers little-endian.
constexpr char CACHE_MAGIC[4] = {'Q', 'L', 'Y', 'R'};
constexpr std::uint32_t CACHE_FORMAT = 1;
constexpr std::uintmax_t CACHE_MAX_BYTES = std::uintmax_t{1} << 30;

class CacheWriter {
 public:
  void word(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void text(std::string_view value) {
    word(value.size(), 4);
    out_.append(value);
  }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

class CacheReader {
 public:
  explicit CacheReader(std::string_view in) : in_(in) {}
  std::uint64_t word(int bytes) {
    if (in_.size() < static_cast<std::size_t>(bytes)) return fail();
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(in_[i]);
    in_.remove_prefix(static_cast<std::size_t>(bytes));
    return value;
  }
  std::string text() {
    const std::uint64_t size = word(4);
    if (size > in_.size()) return fail(), std::string();
    std::string value(in_.substr(0, size));
    in_.remove_prefix(size);
    return value;
  }
  std::string_view take(std::uint64_t size) {
    if (size > in_.size()) return fail(), std::string_view();
    const std::string_view value = in_.substr(0, size);
    in_.remove_prefix(size);
    return value;
  }
  bool ok() const { return ok_; }
  bool at_end() const { return in_.empty(); }

 private:
  std::uint64_t fail() {
    ok_ = false;
    in_ = {};
    return 0;
  }
  std::string_view in_;
  bool ok_ = true;
};

// libyara reads and writes its saved rules through these, here from and into memory.
struct MemoryStream {
  std::string* out = nullptr;
  std::string_view in;
};

size_t stream_write(const void* data, size_t size, size_t count, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  stream->out->append(static_cast<const char*>(data), size * count);
  return count;
}

size_t stream_read(void* data, size_t size, size_t count, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  if (size == 0) return 0;
  const std::size_t whole = std::min(count, stream->in.size() / size);
  std::memcpy(data, stream->in.data(), whole * size);
  stream->in.remove_prefix(whole * size);
  return whole;
}

// What the cache is kept for: the files by name, size, modification time and bytes (or why
// they could not be read), the limit, the folder and the library.
std::uint64_t cache_key(const std::vector<std::filesystem::path>& files,
                        const std::vector<Result<std::string>>& texts,
                        const std::filesystem::path& folder, std::uintmax_t max_file_bytes) {
  GenerationHash key;
  key.add_word(CACHE_FORMAT);
  key.add_word(YR_VERSION_HEX);
  key.add_word(max_file_bytes);
  key.add(utf8_text(folder));
  for (std::size_t i = 0; i < files.size(); ++i) {
    key.add(utf8_text(files[i].filename()));
    const Result<EntryInfo> info = entry_info(files[i], true);
    key.add_word(info ? info.value().size : 0);
    key.add_word(info ? static_cast<std::uint64_t>(info.value().modified_ns) : 0);
    key.add_word(texts[i] ? 1 : 0);
    key.add(texts[i] ? texts[i].value() : texts[i].error());
  }
  return key.value();
}

void say_cache_discarded(const std::filesystem::path& file, const std::string& why) {
  console_line("⚠️ 编译好的YARA规则缓存已损坏，已丢弃: " + utf8_text(file) +
               " (" + why + ")");
}

}  // namespace

bool yara_available() { return true; }

std::shared_ptr<const YaraRules> YaraRules::compile(const std::vector<std::filesystem::path>& files,
                                                    const std::filesystem::path& folder,
                                                    std::uintmax_t max_file_bytes,
                                                    std::vector<YaraFileReport>& reports,
                                                    const std::filesystem::path& cache_file) {
  // Every file read once, for the cache's key and for compiling alike: a file changed while
  // the set is compiled or written gives a key that no longer matches at the next load.
  std::vector<Result<std::string>> texts;
  texts.reserve(files.size());
  for (const std::filesystem::path& file : files) {
    texts.push_back(read_file_bytes(file, max_file_bytes));
  }
  const std::uint64_t key = cache_key(files, texts, folder, max_file_bytes);
  if (!cache_file.empty() && library_ready()) {
    std::vector<YaraFileReport> cached;
    if (std::shared_ptr<const YaraRules> rules =
            _from_cache(cache_file, key, folder, max_file_bytes, files, cached)) {
      reports.insert(reports.end(), std::make_move_iterator(cached.begin()),
                     std::make_move_iterator(cached.end()));
      return rules;
    }
  }
  const std::size_t first_report = reports.size();
  Compilation compilation;
  compilation.folder = folder;
  std::error_code error;
  compilation.real_folder = std::filesystem::canonical(folder, error);
  compilation.max_bytes = max_file_bytes;
  compilation.budget = max_file_bytes;
  std::vector<Source> sources;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::filesystem::path& file = files[f];
    YaraFileReport report;
    report.file = file;
    if (!library_ready()) {
      report.error = "YARA 库无法初始化";
      reports.push_back(std::move(report));
      continue;
    }
    Result<std::string>& text = texts[f];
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
    compilation.includes_read.clear();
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
    std::shared_ptr<const YaraRules> made(new YaraRules(rules, count, sources_hash.value()));
    if (!cache_file.empty()) {
      made->_save_cache(cache_file, key,
                        std::vector<YaraFileReport>(reports.begin() + first_report, reports.end()),
                        compilation.includes_read);
    }
    return made;
  }
  return nullptr;
}

std::shared_ptr<const YaraRules> YaraRules::_from_cache(
    const std::filesystem::path& cache_file, std::uint64_t key, const std::filesystem::path& folder,
    std::uintmax_t max_file_bytes, const std::vector<std::filesystem::path>& files,
    std::vector<YaraFileReport>& reports) {
  const Result<std::string> bytes = read_file_bytes(cache_file, CACHE_MAX_BYTES);
  if (!bytes) {
    if (!bytes.is(std::errc::no_such_file_or_directory)) {
      say_cache_discarded(cache_file, bytes.error());
    }
    return nullptr;
  }
  const std::string_view all = bytes.value();
  if (all.size() < 16 + 8 || std::memcmp(all.data(), CACHE_MAGIC, sizeof CACHE_MAGIC) != 0) {
    say_cache_discarded(cache_file, "标识不符");
    return nullptr;
  }
  CacheReader in(all.substr(sizeof CACHE_MAGIC));
  // Another format or other files: no damage, only a cache for something else.
  if (in.word(4) != CACHE_FORMAT || in.word(8) != key) return nullptr;
  const std::string_view summed = all.substr(0, all.size() - 8);
  CacheReader tail(all.substr(all.size() - 8));
  if (checksum64(summed) != tail.word(8)) {
    say_cache_discarded(cache_file, "校验和不符");
    return nullptr;
  }
  CacheReader body(summed.substr(16));
  const std::uint64_t count = body.word(4);
  if (count != files.size()) {
    say_cache_discarded(cache_file, "条目数不符");
    return nullptr;
  }
  std::vector<YaraFileReport> read;
  for (std::size_t i = 0; i < count && body.ok(); ++i) {
    YaraFileReport report;
    report.file = files[i];
    report.error = body.text();
    report.refused = body.word(1) != 0;
    report.rules = static_cast<std::size_t>(body.word(8));
    const std::uint64_t slow = body.word(4);
    for (std::uint64_t k = 0; k < slow && body.ok(); ++k) report.slow.push_back(body.text());
    read.push_back(std::move(report));
  }
  // An include changed since is a set compiled from other rules.
  const std::uint64_t includes = body.word(4);
  for (std::uint64_t i = 0; i < includes && body.ok(); ++i) {
    const std::string name = body.text();
    const std::uint64_t hash = body.word(8);
    if (!body.ok()) break;
    // Read from inside the folder only, as the compiler's includes are.
    if (!plain_relative(name)) return nullptr;
    const Result<std::string> now = read_file_bytes(folder / utf8_path(name), max_file_bytes);
    GenerationHash current;
    if (now) current.add(now.value());
    if (!now || current.value() != hash) return nullptr;
  }
  const std::uint64_t source_hash = body.word(8);
  const std::uint64_t rule_count = body.word(8);
  const std::string_view saved = body.take(body.word(8));
  if (!body.ok() || !body.at_end()) {
    say_cache_discarded(cache_file, "内容不完整");
    return nullptr;
  }
  MemoryStream stream;
  stream.in = saved;
  YR_STREAM yr_stream{&stream, stream_read, stream_write};
  YR_RULES* rules = nullptr;
  if (yr_rules_load_stream(&yr_stream, &rules) != ERROR_SUCCESS || rules == nullptr) {
    say_cache_discarded(cache_file, "libyara 无法读取");
    return nullptr;
  }
  reports = std::move(read);
  return std::shared_ptr<const YaraRules>(
      new YaraRules(rules, static_cast<std::size_t>(rule_count), source_hash));
}

void YaraRules::_save_cache(const std::filesystem::path& cache_file, std::uint64_t key,
                            const std::vector<YaraFileReport>& reports,
                            const IncludesRead& includes) const {
  CacheWriter out;
  out.bytes().append(CACHE_MAGIC, sizeof CACHE_MAGIC);
  out.word(CACHE_FORMAT, 4);
  out.word(key, 8);
  out.word(reports.size(), 4);
  for (const YaraFileReport& report : reports) {
    out.text(report.error);
    out.word(report.refused ? 1 : 0, 1);
    out.word(report.rules, 8);
    out.word(report.slow.size(), 4);
    for (const std::string& slow : report.slow) out.text(slow);
  }
  out.word(includes.size(), 4);
  for (const auto& [name, hash] : includes) {
    out.text(name);
    out.word(hash, 8);
  }
  out.word(source_hash_, 8);
  out.word(rule_count_, 8);
  std::string saved;
  MemoryStream stream;
  stream.out = &saved;
  YR_STREAM yr_stream{&stream, stream_read, stream_write};
  if (yr_rules_save_stream(static_cast<YR_RULES*>(rules_), &yr_stream) != ERROR_SUCCESS) {
    console_line("⚠️ 无法保存编译好的YARA规则: libyara 无法写出");
    return;
  }
  out.word(saved.size(), 8);
  out.bytes() += saved;
  out.word(checksum64(out.bytes()), 8);
  Status written = create_folders(cache_file.parent_path());
  if (written) written = write_file_atomic(cache_file, out.bytes());
  if (!written) {
    console_line("⚠️ 无法保存编译好的YARA规则: " + utf8_text(cache_file) + ": " +
                 written.error());
  }
}

YaraRules::~YaraRules() { yr_rules_destroy(static_cast<YR_RULES*>(rules_)); }

namespace {

struct ScanState {
  YaraMatch* match = nullptr;
};

// A text of the rules as shown: valid UTF-8, at most 1,024 bytes (a metadata value may be a
// megabyte of anything).
std::string shown_text(const char* text) {
  if (text == nullptr) return {};
  std::string value(text, strnlen(text, 1024));
  return valid_utf8_or_replaced(value);
}

int on_scan(YR_SCAN_CONTEXT* context, int message, void* message_data, void* data) {
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  YaraMatch& match = *static_cast<ScanState*>(data)->match;
  auto* rule = static_cast<YR_RULE*>(message_data);
  match.rules.push_back(shown_text(rule->identifier));
  if (match.rules.size() == 1) {
    // The first match decides; what it rests on is kept beside.
    if (rule->ns != nullptr) match.rule_file = shown_text(rule->ns->name);
    const YR_META* meta = nullptr;
    yr_rule_metas_foreach(rule, meta) {
      if (meta->type != META_TYPE_STRING) continue;
      const std::string_view name = meta->identifier;
      std::string* into = name == "description" ? &match.description
                          : name == "author"    ? &match.author
                          : name == "reference" ? &match.reference
                                                : nullptr;
      if (into != nullptr && into->empty()) *into = shown_text(meta->string);
    }
    YR_STRING* string = nullptr;
    yr_rule_strings_foreach(rule, string) {
      YR_MATCH* found = nullptr;
      yr_string_matches_foreach(context, string, found) {
        match.string_id = shown_text(string->identifier);
        match.offset = static_cast<std::uint64_t>(found->base + found->offset);
        break;
      }
      if (match.offset) break;
    }
  }
  return match.rules.size() >= VerdictDetails::MAX_RULES ? CALLBACK_ABORT : CALLBACK_CONTINUE;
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
  const auto fresh = [&] {
    match = YaraMatch();
    state.match = &match;
  };
  fresh();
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
    if (result != ERROR_SCAN_TIMEOUT || !match.rules.empty() || attempt == TRIES) break;
    fresh();
    const double cpu = std::chrono::duration<double>(cpu_() - cpu_start).count();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (cpu >= 0.8 * limit || wall <= 0) break;  // it had its time
    const double share = std::max(cpu / wall, LEAST_SHARE);
    timeout = static_cast<int>(std::ceil(limit / share));
  }
  yr_scanner_set_timeout(scanner, timeout_seconds_);
  if (!match.rules.empty()) {
    match.outcome = YaraMatch::Outcome::matched;
    match.rule = match.rules.front();
  } else if (result == ERROR_SCAN_TIMEOUT) {
    match.outcome = YaraMatch::Outcome::timed_out;
  } else if (result != ERROR_SUCCESS) {
    match.outcome = YaraMatch::Outcome::failed;
    match.error = "libyara 错误 " + std::to_string(result);
  }
  return match;
}

}  // namespace quillo
