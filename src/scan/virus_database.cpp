#include "scan/virus_database.h"

#include <re2/re2.h>

#include <exception>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/digest.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "platform/text_case.h"
#include "scan/signature_words.h"

namespace quillo {
namespace {

constexpr const char* DB_FILE_NAME = "virus_db.json";

// The text after the last separator.
std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// From the last dot to the end, in lower case; empty when the name has no extension
// (no dot, or only dots before the last one, as in ".exe").
std::string extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (name.find_first_not_of('.') >= dot) return {};
  return to_lower_text(name.substr(dot));
}

// Takes over one member that must be an array of strings; a missing member is empty.
template <class Container>
Status take_string_array(const Json& object, const char* key, Container& into) {
  into.clear();
  const auto member = object.find(key);
  if (member == object.end()) return {};
  const auto refused = [key] {
    return Status::failure(std::string("\"") + key + "\" 不是字符串数组");
  };
  if (!member->is_array()) return refused();
  Container taken;
  for (const Json& element : *member) {
    if (!element.is_string()) return refused();
    if constexpr (requires { taken.push_back(std::string()); }) {
      taken.push_back(element.get<std::string>());
    } else {
      taken.insert(element.get<std::string>());
    }
  }
  into = std::move(taken);
  return {};
}

// Reads the editable signatures from the file into `into`.
Status read_signatures(const std::filesystem::path& file, Signatures& into) {
  Result<Json> parsed = read_json_file(file, VIRUS_DB_FILE_MAX_BYTES);
  if (!parsed) return parsed.status();
  const Json& root = parsed.value();
  if (!root.is_object()) return Status::failure("文件内容不是 JSON 对象");
  if (Status taken = take_string_array(root, "md5", into.md5); !taken) return taken;
  if (Status taken = take_string_array(root, "sha256", into.sha256); !taken) return taken;
  return take_string_array(root, "patterns", into.patterns);
}

}  // namespace

struct VirusDatabase::Compiled {
  explicit Compiled(const std::string& pattern) : re(pattern, options()) {}
  static RE2::Options options() {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
  }
  RE2 re;
};

const std::vector<std::string>& VirusDatabase::default_patterns() {
  static const std::vector<std::string> patterns(std::begin(DEFAULT_NAME_PATTERNS),
                                                 std::end(DEFAULT_NAME_PATTERNS));
  return patterns;
}

VirusDatabase::VirusDatabase(const std::filesystem::path& data_folder, NowFn now)
    : db_file_(data_folder / DB_FILE_NAME), now_(std::move(now)) {
  signatures_.suspicious_extensions = {".bat", ".cmd", ".dll", ".exe",
                                       ".jar", ".js",  ".ps1", ".vbs"};
  for (const PathWordCategory& category : SUSPICIOUS_PATH_WORDS) {
    signatures_.suspicious_paths.emplace_back(
        std::string(category.category),
        std::vector<std::string>(category.words.begin(), category.words.end()));
  }
  load_database();
  compile_patterns();
}

VirusDatabase::~VirusDatabase() = default;

void VirusDatabase::load_database() {
  remove_stale_temp_files(db_file_);
  if (!path_exists(db_file_)) {
    create_default_database();
    return;
  }
  Status loaded;
  try {
    loaded = read_signatures(db_file_, signatures_);
  } catch (const std::exception& e) {
    loaded = Status::failure(e.what());  // out of memory for a huge file
  }
  if (loaded) return;
  // The file holds the user's own signatures: keep it before the default replaces it.
  const SetAside aside = set_aside_unloadable(db_file_, loaded.is(QuilloError::too_large), now_);
  console_line("❌ 加载病毒库失败: " + loaded.error() + aside.note());
  if (!aside.kept) {
    save_blocked_ = "无法加载的原病毒库文件无法备份 (" + aside.error + ")，不覆盖它";
    signatures_.patterns.insert(signatures_.patterns.end(), default_patterns().begin(),
                                default_patterns().end());
    return;
  }
  create_default_database();
}

void VirusDatabase::create_default_database() {
  signatures_.patterns.insert(signatures_.patterns.end(), default_patterns().begin(),
                              default_patterns().end());
  (void)save_database();
}

bool VirusDatabase::save_database() {
  Status created =
      save_blocked_ ? Status::failure(*save_blocked_) : create_folders(db_file_.parent_path());
  if (!created) {
    console_line("❌ 保存病毒库失败: " + created.error());
    return false;
  }
  Json root = Json::object();
  root["md5"] = Json::array();
  for (const std::string& d : signatures_.md5) root["md5"].push_back(d);
  root["sha256"] = Json::array();
  for (const std::string& d : signatures_.sha256) root["sha256"].push_back(d);
  root["patterns"] = Json::array();
  for (const std::string& p : signatures_.patterns) root["patterns"].push_back(p);
  Status written = write_json_file(db_file_, root);
  if (!written) {
    console_line("❌ 保存病毒库失败: " + written.error());
    return false;
  }
  return true;
}

void VirusDatabase::compile_patterns() {
  compiled_.clear();
  for (const std::string& pattern : signatures_.patterns) {
    compiled_.push_back(std::make_unique<Compiled>(pattern));
    // Said once here and skipped in every verdict, so one bad entry does not stop the
    // others; the entry itself stays in the user's file.
    if (!compiled_.back()->re.ok()) {
      console_line("⚠️ 病毒模式无效，已跳过: " + pattern + ": " +
                   compiled_.back()->re.error());
    }
  }
}

std::string VirusDatabase::calculate_file_hash(const std::filesystem::path& file_path) const {
  Result<std::optional<FileDigests>> digests = digest_regular_file(file_path, false);
  if (!digests) {
    console_line("❌ 计算哈希失败 " + utf8_text(file_path) + ": " + digests.error());
    return {};
  }
  return digests.value() ? digests.value()->md5 : std::string();
}

std::optional<CheckVerdict> VirusDatabase::check_signatures(FolderHandle folder_fd,
                                                            const NativeChar* name,
                                                            const std::filesystem::path& file_path,
                                                            Heuristics heuristics) const {
  const bool with_sha256 = !signatures_.sha256.empty();
  FileDigests digests;
  Result<std::optional<FileDigests>> read = digest_regular_file_at(folder_fd, name, with_sha256);
  if (!read) {
    console_line("❌ 计算哈希失败 " + utf8_text(file_path) + ": " + read.error());
  } else if (read.value()) {
    digests = *read.value();
  }
  if (!digests.md5.empty() &&
      (signatures_.md5.count(digests.md5) || signatures_.sha256.count(digests.md5))) {
    return CheckVerdict{true, "已知病毒 (MD5: " + digests.md5.substr(0, 8) + ")"};
  }
  if (!digests.sha256.empty() && signatures_.sha256.count(digests.sha256)) {
    return CheckVerdict{true, "已知病毒 (SHA256: " + digests.sha256.substr(0, 8) + ")"};
  }
  if (heuristics == Heuristics::off) return std::nullopt;
  const std::string lower_name = to_lower_text(last_component(utf8_text(file_path)));
  for (std::size_t i = 0; i < compiled_.size(); ++i) {
    const RE2& re = compiled_[i]->re;
    if (re.ok() && RE2::PartialMatch(lower_name, re)) {
      return CheckVerdict{true, "匹配病毒模式: " + signatures_.patterns[i]};
    }
  }
  return std::nullopt;
}

CheckVerdict VirusDatabase::check_file(const std::filesystem::path& file_path,
                                       Heuristics heuristics) const {
  return check_file_at(CURRENT_FOLDER, file_path.c_str(), file_path, heuristics);
}

CheckVerdict VirusDatabase::check_file_at(FolderHandle folder_fd, const NativeChar* name,
                                          const std::filesystem::path& file_path,
                                          Heuristics heuristics) const {
  try {
    if (file_path.empty() || !entry_info_at(folder_fd, name, true)) return {false, "文件不存在"};
    const std::string& text = utf8_text(file_path);
    if (signatures_.suspicious_extensions.count(extension_of(last_component(text)))) {
      if (std::optional<CheckVerdict> verdict =
              check_signatures(folder_fd, name, file_path, heuristics)) {
        return *verdict;
      }
    }
    if (heuristics == Heuristics::off) return {false, "安全"};
    const std::string lower = to_lower_text(text);
    for (const auto& [category, words] : signatures_.suspicious_paths) {
      for (const std::string& word : words) {
        if (lower.find(word) != std::string::npos) return {true, "可疑路径: " + category};
      }
    }
    return {false, "安全"};
  } catch (const std::exception& e) {
    console_line("❌ 检查文件失败 " + utf8_text(file_path) + ": " + e.what());
    return {false, std::string("检查失败: ") + e.what()};
  }
}

}  // namespace quillo
