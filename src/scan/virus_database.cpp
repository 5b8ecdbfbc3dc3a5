/*
 * Loads virus_db.json and the signature folder into one set, hands that set to file checks and
 * replaces it on reload. A new set is filled apart from the one in use: first the database, then
 * the folder, then the fingerprints, and only the finished set is published under the mutex.
 * Checks hold a shared pointer to the set they began with, so a reload does not disturb them. A
 * database that cannot be loaded is treated differently at start, where it may be set aside and
 * replaced, and on reload, where file and current set are left alone.
 */
#include "scan/virus_database.h"

#include <exception>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/digest.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "scan/file_checker.h"
#include "scan/signature_folder.h"
#include "scan/signature_words.h"

namespace quillo {
namespace {

constexpr const char* DB_FILE_NAME = "virus_db.json";

// Reads virus_db.json as a stream of events, so that a million digests go straight into
// their tables and never into a document of their own.
class DatabaseReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The first three values index the reader's arrays; other has no slot, so it must be ruled out
  // before indexing.
  enum Member { md5, sha256, patterns, other };
  struct Taken {
    bool bad = false;  // present, but no array of strings
    DigestSet digests;
    std::vector<std::string> texts;
  };

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }
  // Only a direct element of a member's array is taken. In {"md5": ["ab"]} the object makes the
  // depth 1, the key picks the member and the array makes it 2, where "ab" is added. In {"md5":
  // "ab"} the string arrives at depth 1 and spoils the member instead.
  bool string(string_t& value) {
    if (!deep_enough()) return false;
    if (depth_ == 2 && in_array_ && member_ != other) {
      Taken& taken = taken_[member_];
      if (member_ == patterns) {
        taken.texts.push_back(std::move(value));
      } else {
        taken.digests.add(value);
      }
      return true;
    }
    return scalar();
  }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    if (!deep_enough()) return false;
    // Keys of nested objects lie deeper and must not change the member, or their values would be
    // credited to the wrong one.
    if (depth_ == 1) {
      member_ = name == "md5"        ? md5
                : name == "sha256"   ? sha256
                : name == "patterns" ? patterns
                                     : other;
      // The reset also clears the bad mark of the earlier occurrence.
      if (member_ != other) taken_[member_] = Taken{};  // a repeated key: the last one counts
      if (member_ != other) present_[member_] = true;
    }
    return true;
  }
  // Returning false stops the parser; the first message is the one kept.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }
  bool root_is_object() const { return root_object_; }
  bool present(Member m) const { return present_[m]; }
  Taken& taken(Member m) { return taken_[m]; }

 private:
  // Called by every event that brings a key or value, so depth_ cannot pass MAX_JSON_DEPTH. An
  // empty container at the last level is accepted, but anything inside it ends the parse.
  bool deep_enough() {
    if (depth_ < MAX_JSON_DEPTH) return true;
    if (error_.empty()) error_ = "JSON 嵌套层数超过 " + std::to_string(MAX_JSON_DEPTH);
    return false;
  }
  // A value that is no string: inside a member's array, or as the member itself, it spoils
  // the member.
  bool scalar() {
    if (!deep_enough()) return false;
    if ((depth_ == 1 || (depth_ == 2 && in_array_)) && member_ != other) taken_[member_].bad = true;
    return true;
  }
  // The tests see the depth of the parent, so the increment comes last. At depth 1 an array is
  // what a member should be and an object spoils it; at depth 2 any container inside the member's
  // array spoils it, as in {"md5": [["ab"]]}.
  bool open(bool array) {
    if (!deep_enough()) return false;
    if (depth_ == 0) root_object_ = !array;
    if (depth_ == 1 && member_ != other) {
      if (array) {
        in_array_ = true;
      } else {
        taken_[member_].bad = true;
      }
    } else if (depth_ == 2 && in_array_ && member_ != other) {
      taken_[member_].bad = true;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    // Back at depth 1 the member's array is over. Without this, values inside a later object, as
    // in {"md5": [], "patterns": {"a": "b"}}, would pass for array elements.
    if (depth_ == 1) in_array_ = false;
    return true;
  }

  int depth_ = 0;
  bool root_object_ = false;
  Member member_ = other;
  bool in_array_ = false;
  Taken taken_[3];
  bool present_[3] = {false, false, false};
  std::string error_;
};

// Reads the editable signatures from the file into `into`: the members in the order md5,
// sha256, patterns, up to the first that is no array of strings.
Status read_signatures(const std::filesystem::path& file, Signatures& into) {
  DatabaseReader reader;
  {
    // The inner block frees the file's text before the tables are moved out.
    Result<std::string> text = read_file_bytes(file, VIRUS_DB_FILE_MAX_BYTES);
    if (!text) return text.status();
    if (!Json::sax_parse(text.value(), &reader)) {
      // An empty message means the parser stopped without giving a reason.
      return Status::failure(reader.error().empty() ? "无法解析" : reader.error());
    }
  }
  // A root such as [] is valid JSON and gets through the parser, so it is caught here.
  if (!reader.root_is_object()) return Status::failure("文件内容不是 JSON 对象");
  const struct {
    DatabaseReader::Member member;
    const char* key;
  } members[] = {{DatabaseReader::md5, "md5"},
                 {DatabaseReader::sha256, "sha256"},
                 {DatabaseReader::patterns, "patterns"}};
  // A missing key gives an empty member, not an error. On failure the members before the bad one
  // have already been moved: with a bad "patterns", both digest sets stay in `into`, and the
  // caller goes on with them if it falls back to the defaults.
  for (const auto& [member, key] : members) {
    DatabaseReader::Taken& taken = reader.taken(member);
    if (taken.bad) return Status::failure(std::string("\"") + key + "\" 不是字符串数组");
    if (member == DatabaseReader::md5) into.md5 = std::move(taken.digests);
    if (member == DatabaseReader::sha256) into.sha256 = std::move(taken.digests);
    if (member == DatabaseReader::patterns) into.patterns = std::move(taken.texts);
  }
  return {};
}

// These words are added to each new set and are not written to virus_db.json, so a changed list
// takes effect with existing databases too.
void add_built_in_words(Signatures& signatures) {
  signatures.suspicious_extensions = {".bat", ".cmd", ".dll", ".exe",
                                      ".jar", ".js",  ".ps1", ".vbs"};
  for (const PathWordCategory& category : SUSPICIOUS_PATH_WORDS) {
    signatures.suspicious_paths.emplace_back(
        std::string(category.category),
        std::vector<std::string>(category.words.begin(), category.words.end()));
  }
}

}  // namespace

const std::vector<std::string>& VirusDatabase::default_patterns() {
  static const std::vector<std::string> patterns(std::begin(DEFAULT_NAME_PATTERNS),
                                                 std::end(DEFAULT_NAME_PATTERNS));
  return patterns;
}

VirusDatabase::VirusDatabase(const std::filesystem::path& data_folder, NowFn now, Mode mode,
                             std::filesystem::path rules_cache)
    : db_file_(data_folder / DB_FILE_NAME),
      signature_folder_(data_folder / SIGNATURE_FOLDER_NAME),
      now_(std::move(now)),
      mode_(mode),
      rules_cache_(std::move(rules_cache)) {
  // The database comes first and the folder is created before finish_set reads it. No lock is
  // needed for current_, as no other thread can know the object yet.
  std::shared_ptr<SignatureSet> set = new_set();
  load_database(set->signatures);
  // A place for the user's hash lists and rules, where the help page says it is.
  if (mode_ == Mode::program && is_folder(data_folder) && !path_exists(signature_folder_)) {
    (void)create_folders(signature_folder_);
  }
  finish_set(*set);
  current_ = std::move(set);
}

VirusDatabase::~VirusDatabase() = default;

// Each load starts from a fresh set, because the current one may be in use by running checks.
std::shared_ptr<SignatureSet> VirusDatabase::new_set() const {
  auto set = std::make_shared<SignatureSet>();
  add_built_in_words(set->signatures);
  return set;
}

// The order matters: the tables are finished before they are searched, and the fingerprints come
// last because they cover the feeds and rules taken from the folder.
void VirusDatabase::finish_set(SignatureSet& set) const {
  set.signatures.md5.finish();
  set.signatures.sha256.finish();
  // Kept in the file as the user wrote it, but never a verdict: empty files are not judged
  // by digest.
  for (const DigestKind kind : {DigestKind::md5, DigestKind::sha256}) {
    const std::string_view empty = empty_file_digest(kind);
    // Both sets are asked for both kinds, since a digest is filed by its own form and not by the
    // member that lists it.
    if (set.signatures.md5.contains(empty) || set.signatures.sha256.contains(empty)) {
      console_line(
          "⚠️ "
          "病毒库中有空文件的摘要，已忽略（空文件从不按摘要判断）: " +
          std::string(empty));
    }
  }
  set.compile_patterns();
  FolderSignatures folder =
      load_signature_folder(signature_folder_, SIGNATURE_FILE_MAX_BYTES, rules_cache_);
  set.feeds = std::move(folder.feeds);
  set.rules = std::move(folder.rules);
  set.rule_files = folder.rule_files;
  // Collects the kinds that at least one list holds. With one MD5 list and one SHA-256 list, the
  // lists ask for no SHA-1 of a scanned file.
  set.feed_kinds = 0;
  for (const HashFeed& feed : set.feeds) {
    if (!feed.md5.empty()) set.feed_kinds |= DIGEST_MD5;
    if (!feed.sha1.empty()) set.feed_kinds |= DIGEST_SHA1;
    if (!feed.sha256.empty()) set.feed_kinds |= DIGEST_SHA256;
  }
  set.finish_generations();
}

// The lock covers only the copy of the pointer. The caller's copy keeps the set alive even when a
// reload replaces it meanwhile.
std::shared_ptr<const SignatureSet> VirusDatabase::snapshot() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void VirusDatabase::load_database(Signatures& into) {
  // Cleaning up changes the disk, so it is left to the program mode.
  if (mode_ == Mode::program) remove_stale_temp_files(db_file_);
  if (!path_exists(db_file_)) {
    create_default_database(into);
    return;
  }
  Status loaded;
  try {
    loaded = read_signatures(db_file_, into);
  } catch (const std::exception& e) {
    loaded = Status::failure(e.what());  // out of memory for a huge file
  }
  if (loaded) return;
  // Read-only mode leaves the file where it is, stores the message and works with the default
  // patterns plus whatever digests were read before the failure.
  if (mode_ == Mode::read_only) {
    load_error_ = "加载病毒库失败: " + loaded.error();
    into.patterns.insert(into.patterns.end(), default_patterns().begin(), default_patterns().end());
    return;
  }
  // The file holds the user's own signatures: keep it before the default replaces it.
  const SetAside aside = set_aside_unloadable(db_file_, loaded.is(QuilloError::too_large), now_);
  console_line("❌ 加载病毒库失败: " + loaded.error() + aside.note());
  // With no copy of the user's file, the defaults serve in memory only. save_blocked_ makes
  // save_signatures fail, so the original is not overwritten.
  if (!aside.kept) {
    save_blocked_ = "无法加载的原病毒库文件无法备份 (" + aside.error + ")，不覆盖它";
    into.patterns.insert(into.patterns.end(), default_patterns().begin(), default_patterns().end());
    return;
  }
  create_default_database(into);
}

void VirusDatabase::create_default_database(Signatures& into) {
  into.patterns.insert(into.patterns.end(), default_patterns().begin(), default_patterns().end());
  if (mode_ == Mode::read_only) return;
  // Saving lists the tables' entries, so they are finished first; finish_set will do it again. A
  // failed save is reported there and does not keep the defaults from being used.
  into.md5.finish();
  into.sha256.finish();
  (void)save_signatures(into);
}

// The temporary snapshot lives until the call returns, so a reload during the save cannot free the
// signatures being written.
bool VirusDatabase::save_database() { return save_signatures(snapshot()->signatures); }

bool VirusDatabase::save_signatures(const Signatures& signatures) {
  Status created =
      save_blocked_ ? Status::failure(*save_blocked_) : create_folders(db_file_.parent_path());
  if (!created) {
    console_line("❌ 保存病毒库失败: " + created.error());
    return false;
  }
  Json root = Json::object();
  root["md5"] = Json::array();
  // texts() returns a fresh vector, so its strings can be moved into the JSON without touching the
  // set.
  for (std::string& d : signatures.md5.texts()) root["md5"].push_back(std::move(d));
  root["sha256"] = Json::array();
  for (std::string& d : signatures.sha256.texts()) root["sha256"].push_back(std::move(d));
  root["patterns"] = Json::array();
  // Patterns are written in their order and include those RE2 refused, so saving does not drop a
  // user's entry.
  for (const std::string& p : signatures.patterns) root["patterns"].push_back(p);
  Status written = write_json_file(db_file_, root);
  if (!written) {
    console_line("❌ 保存病毒库失败: " + written.error());
    return false;
  }
  return true;
}

// Everything slow or likely to fail happens on a private set before the lock is taken. Each
// failure returns early with current_ untouched, so checks go on with the old signatures.
Result<SignatureCounts> VirusDatabase::reload() {
  std::shared_ptr<SignatureSet> set = new_set();
  try {
    if (!path_exists(db_file_)) {
      create_default_database(set->signatures);
    } else if (Status loaded = read_signatures(db_file_, set->signatures); !loaded) {
      // Left as it is: the user may be editing it. The signatures in use stay.
      return Result<SignatureCounts>::failure("加载病毒库失败: " + loaded.error());
    }
    finish_set(*set);
  } catch (const std::exception& e) {
    return Result<SignatureCounts>::failure(std::string("加载特征失败: ") + e.what());
  }
  // Counted before the set is moved away below.
  const SignatureCounts counts = set->counts();
  std::lock_guard lock(mutex_);
  // The swap is all that happens to the published set under the lock. Checks that already took a
  // snapshot finish with the old set, later ones get the new.
  retired_ = std::exchange(current_, std::move(set));
  return counts;
}

// The result is the MD5 as text. It is empty both after a failure, which is reported, and when the
// call succeeds without digests, which is not.
std::string VirusDatabase::calculate_file_hash(const std::filesystem::path& file_path) const {
  Result<std::optional<FileDigests>> digests = digest_regular_file(file_path, false);
  if (!digests) {
    console_line("❌ 计算哈希失败 " + utf8_text(file_path) + ": " + digests.error());
    return {};
  }
  return digests.value() ? digests.value()->md5 : std::string();
}

// Everything but the heuristics keeps its default here: archives are opened, and the hash lists
// apply to files of any size.
CheckVerdict VirusDatabase::check_file(const std::filesystem::path& file_path,
                                       Heuristics heuristics) const {
  VerdictRules rules;
  rules.heuristics = heuristics;
  return check_file_at(CURRENT_FOLDER, file_path.c_str(), file_path, rules);
}

CheckVerdict VirusDatabase::check_file_at(FolderHandle folder_fd, const NativeChar* name,
                                          const std::filesystem::path& file_path,
                                          const VerdictRules& rules) const {
  // One snapshot serves the whole check, so a reload in the middle cannot mix two sets in one
  // verdict.
  FileChecker checker(snapshot());
  return checker.check_at(folder_fd, name, file_path, rules);
}

}  // namespace quillo
