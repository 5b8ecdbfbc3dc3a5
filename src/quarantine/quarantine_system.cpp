#include "quarantine/quarantine_system.h"

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/digest.h"
#include "platform/failure_trace.h"
#include "platform/file_move.h"
#include "platform/fs_ops.h"
#include "platform/text_case.h"
#include "quarantine/journal_check.h"

namespace quillo {
namespace {

constexpr std::size_t MAX_NAME_BYTES = 255;

bool exists_no_follow(const std::filesystem::path& path) { return entry_info(path, false).ok(); }

// The last name of a stored path, in the platform's separators.
std::string base_name_of(const std::string& path) { return utf8_text(utf8_path(path).filename()); }

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cut_utf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

bool QuarantineSystem::FileStamp::operator==(const FileStamp& other) const {
  if (exists != other.exists) return false;
  if (!exists) return true;
  return id == other.id && size == other.size && modified_ns == other.modified_ns;
}

QuarantineSystem::FileStamp QuarantineSystem::FileStamp::of(const std::filesystem::path& path) {
  const Result<EntryInfo> info = entry_info(path, false);
  if (!info) return {};
  return {true, info.value().id, info.value().size, info.value().modified_ns};
}

QuarantineSystem::QuarantineSystem(const std::filesystem::path& data_folder, NowFn now)
    : quarantine_dir_(data_folder / "quarantine"),
      quarantine_db_(quarantine_dir_ / "quarantine.json"),
      lock_file_(data_folder / QUARANTINE_LOCK_NAME),
      now_(std::move(now)),
      journal_(data_folder / QUARANTINE_PENDING_NAME, now_),
      origins_(data_folder / QUARANTINE_ORIGINS_NAME, now_) {
  if (Status created = create_folders(quarantine_dir_); !created) {
    throw TracedError("无法创建隔离区文件夹 " + utf8_text(quarantine_dir_) + ": " +
                      created.error());
  }
  Result<FileLock> lock = FileLock::acquire(lock_file_);
  if (!lock) console_line("⚠️ 无法锁定隔离区索引: " + lock.error());
  remove_stale_temp_files(journal_.file());
  remove_stale_temp_files(origins_.file());
  quarantined_files_ = load_quarantine_db();
  recover_interrupted_moves();
}

std::vector<Json> QuarantineSystem::load_quarantine_db() {
  remove_stale_temp_files(quarantine_db_);
  index_stamp_ = FileStamp::of(quarantine_db_);
  if (!index_stamp_.exists) return {};
  Result<Json> parsed = read_json_file(quarantine_db_, QUARANTINE_INDEX_MAX_BYTES);
  std::string error;
  if (!parsed) {
    error = parsed.error();
  } else if (!parsed.value().is_array()) {
    error = "文件内容不是 JSON 数组";
  } else {
    return std::vector<Json>(parsed.value().begin(), parsed.value().end());
  }
  // The index is the only list of what the vault holds: keep it before anything replaces it.
  const SetAside aside =
      set_aside_unloadable(quarantine_db_, parsed.is(QuilloError::too_large), now_);
  console_line("❌ 加载隔离区数据库失败: " + error + aside.note());
  if (!aside.kept) save_blocked_ = "原索引文件无法备份 (" + aside.error + ")，不覆盖它";
  return {};
}

Result<FileLock> QuarantineSystem::lock_and_refresh() {
  Result<FileLock> lock = FileLock::acquire(lock_file_);
  if (!lock) return lock;
  const FileStamp now = FileStamp::of(quarantine_db_);
  if (now == index_stamp_ || !now.exists) return lock;
  // Another process saved the index since: its list is the current one.
  Result<Json> parsed = read_json_file(quarantine_db_, QUARANTINE_INDEX_MAX_BYTES);
  if (!parsed || !parsed.value().is_array()) {
    const std::string error = parsed ? "文件内容不是 JSON 数组" : parsed.error();
    return Result<FileLock>::failure("隔离区索引已被改动且无法读取: " + error);
  }
  quarantined_files_.assign(parsed.value().begin(), parsed.value().end());
  index_stamp_ = now;
  save_blocked_.reset();
  // Moves that its saved list does not hold yet, this process's own among them.
  applied_.clear();
  std::size_t refused = 0;  // left in the journal, for the next start to set aside
  (void)apply_pending(refused);
  return lock;
}

Status QuarantineSystem::write_index() {
  Status written = save_blocked_ ? Status::failure(*save_blocked_)
                                 : write_json_file(quarantine_db_, Json(quarantined_files_));
  if (!written) {
    console_line("❌ 保存隔离区数据库失败: " + written.error());
    return written;
  }
  if (const FileStamp stamp = FileStamp::of(quarantine_db_); stamp.exists) {
    index_stamp_ = stamp;
  }
  return written;
}

bool QuarantineSystem::save_quarantine_db() {
  std::lock_guard held(mutex_);
  Result<FileLock> lock = FileLock::acquire(lock_file_);
  if (!lock) {
    console_line("❌ 保存隔离区数据库失败: " + lock.error());
    return false;
  }
  if (!write_index()) return false;
  index_saved();
  return true;
}

void QuarantineSystem::index_saved() {
  journal_.drop(applied_);
  applied_.clear();
}

std::optional<std::size_t> QuarantineSystem::position_of(const std::string& quarantine_path) const {
  for (std::size_t i = 0; i < quarantined_files_.size(); ++i) {
    const Json& entry = quarantined_files_[i];
    if (entry.is_object() && string_member(entry, "quarantine_path") == quarantine_path) return i;
  }
  return std::nullopt;
}

std::unordered_map<std::string, std::size_t> QuarantineSystem::listed_by_name() const {
  std::unordered_map<std::string, std::size_t> found;
  for (std::size_t i = 0; i < quarantined_files_.size(); ++i) {
    const Json& entry = quarantined_files_[i];
    if (!entry.is_object()) continue;
    found.emplace(utf8_text(utf8_path(string_member(entry, "quarantine_path")).filename()), i);
  }
  return found;
}

bool QuarantineSystem::apply_pending(std::size_t& refused) {
  refused = 0;
  const Json pending = journal_.read();
  if (pending.empty()) return false;
  std::unordered_map<std::string, std::size_t> listed = listed_by_name();
  const JournalCheck checks(quarantine_dir_, quarantined_files_, listed);
  bool changed = false;
  for (const Json& intent : pending) {
    const JournalMove move = checks.check(intent);
    if (move.verdict == JournalMove::Verdict::refused) {
      ++refused;
      continue;
    }
    if (move.verdict == JournalMove::Verdict::act) {
      changed = recover(intent, move, listed) || changed;
    }
    applied_.insert(string_member(intent, "id"));
  }
  return changed;
}

void QuarantineSystem::recover_interrupted_moves() {
  std::size_t refused = 0;
  const bool changed = apply_pending(refused);
  // Copies that interrupted moves into the vault left behind.
  remove_move_leftovers(quarantine_dir_);
  if (applied_.empty() && refused == 0) return;
  if (changed && !write_index()) return;  // the journal stays for the next start
  if (refused > 0) {
    // Entries that are no move of ours were not acted on: kept for the user to see, and
    // never read again.
    journal_.set_aside(std::to_string(refused) + " 个条目不是隔离区与原位置之间的移动，未执行");
    applied_.clear();
    return;
  }
  index_saved();
}

bool QuarantineSystem::recover(const Json& intent, const JournalMove& move,
                               std::unordered_map<std::string, std::size_t>& by_name) {
  const bool quarantine = move.quarantine;
  const std::filesystem::path& from = move.from;
  const std::filesystem::path& to = move.to;
  if (quarantine) {
    remove_move_leftovers(quarantine_dir_, utf8_text(to.filename()));
  } else if (!move.part.empty()) {
    // Outside the vault only the one copy this move recorded, in the folder it checked.
    const UniqueFolder folder = hold_folder(to.parent_path());
    const Result<EntryInfo> held =
        folder.valid() ? held_folder_info(folder.get()) : Result<EntryInfo>::from_errno(ENOENT);
    if (held && held.value().id == move.target_folder) {
      (void)remove_move_part_at(folder.get(), move.part);
    }
  }
  const bool at_source = exists_no_follow(from);
  const bool at_target = exists_no_follow(to);
  const std::string shown = quarantine ? utf8_text(from) : utf8_text(to);
  bool finished = true;
  if (at_source && at_target) {
    // Stopped between putting the copy in place and removing the source: finish the move
    // when the copy is whole; otherwise keep both files for the user.
    if (!same_file_content(from, to) || !remove_file(from)) {
      console_line("⚠️ 中断的移动留下了两份文件，均已保留: " +
                   utf8_text(from) + " | " + utf8_text(to));
      if (!quarantine) return false;  // the record stays quarantined, its vault file listed
      finished = false;               // a vault file that no index lists would be lost
    }
  } else if (!at_target) {
    if (at_source) {
      console_line(quarantine
                       ? "⚠️ 中断的隔离已撤销，文件仍在原处: " + shown
                       : "⚠️ 中断的恢复已撤销，文件仍在隔离区: " + shown);
    }
    return false;
  }
  if (quarantine) {
    Json entry = intent.at("record");
    const Result<EntryInfo> stored = entry_info(to, false);
    entry["quarantine_time"] = format_local_time(now_(), DISPLAY_TIME_FORMAT);
    entry["file_size"] = stored ? static_cast<std::int64_t>(stored.value().size) : 0;
    entry["restored"] = false;
    quarantined_files_.push_back(std::move(entry));
    by_name.emplace(utf8_text(to.filename()), quarantined_files_.size() - 1);
    if (finished) console_line("✅ 已完成中断的隔离: " + shown);
    return true;
  }
  Json& entry = quarantined_files_[move.position];
  entry["restored"] = true;
  entry["restore_time"] = format_local_time(now_(), DISPLAY_TIME_FORMAT);
  console_line("✅ 已完成中断的恢复: " + shown);
  return true;
}

QuarantineRecord QuarantineSystem::read_record(const Json& entry) {
  QuarantineRecord r;
  if (!entry.is_object()) {
    r.valid = false;
    return r;
  }
  r.valid = entry.contains("original_path") && entry["original_path"].is_string() &&
            entry.contains("quarantine_path") && entry["quarantine_path"].is_string();
  r.original_path = string_member(entry, "original_path");
  r.quarantine_path = string_member(entry, "quarantine_path");
  r.threat_info = string_member(entry, "threat_info");
  r.quarantine_time = string_member(entry, "quarantine_time");
  if (const auto size = entry.find("file_size"); size != entry.end() && size->is_number_integer()) {
    r.file_size = size->get<std::int64_t>();
  }
  if (const auto restored = entry.find("restored");
      restored != entry.end() && restored->is_boolean()) {
    r.restored = restored->get<bool>();
  }
  if (const auto when = entry.find("restore_time"); when != entry.end() && when->is_string()) {
    r.restore_time = when->get<std::string>();
  }
  return r;
}

std::filesystem::path QuarantineSystem::vault_path(const std::string& stamp,
                                                   const std::string& digest,
                                                   const std::string& base_name,
                                                   int attempt) const {
  std::string stem = base_name;
  std::string extension;
  if (const std::size_t dot = base_name.rfind('.');
      dot != std::string::npos && dot > 0 && base_name.find_first_not_of('.') < dot) {
    stem = base_name.substr(0, dot);
    extension = base_name.substr(dot);
  }
  const std::string prefix = stamp + "_" + digest + "_";
  const std::string suffix = (attempt > 0 ? "_" + std::to_string(attempt) : "") + extension;
  if (prefix.size() + suffix.size() > MAX_NAME_BYTES) {
    // An extension too long to keep: shorten the whole base name instead.
    const std::string counter = attempt > 0 ? "_" + std::to_string(attempt) : "";
    return quarantine_dir_ /
           utf8_path(prefix + cut_utf8(base_name, MAX_NAME_BYTES - prefix.size() - counter.size()) +
                     counter);
  }
  return quarantine_dir_ /
         utf8_path(prefix + cut_utf8(stem, MAX_NAME_BYTES - prefix.size() - suffix.size()) +
                   suffix);
}

OpResult QuarantineSystem::quarantine_file(const std::filesystem::path& file_path,
                                           const std::string& threat_info) {
  std::lock_guard held(mutex_);
  try {
    if (!exists_no_follow(file_path)) return {false, "文件不存在"};
    const std::string path_text = utf8_text(file_path);
    // The index is JSON text: a path that is not UTF-8 could not be written back exactly.
    if (!is_valid_utf8(path_text)) {
      return {false, "隔离失败: 文件路径不是有效的 UTF-8 文本，无法记入隔离区索引"};
    }
    Result<FileLock> lock = lock_and_refresh();
    if (!lock) return {false, "隔离失败: " + lock.error()};
    // An index that must not be overwritten could not list the file: nothing moves.
    if (save_blocked_) return {false, "隔离失败: " + *save_blocked_};
    const std::string stamp = format_local_time(now_(), FILE_STAMP_FORMAT);
    const std::string base_name = base_name_of(path_text);
    const std::string digest = md5_hex(path_text).substr(0, 8);
    // The real folder, so a restore can tell when a folder on the way became a link.
    std::error_code ec;
    const std::filesystem::path parent =
        file_path.parent_path().empty() ? std::filesystem::path(".") : file_path.parent_path();
    std::string origin = utf8_text(std::filesystem::canonical(parent, ec));
    if (ec || !is_valid_utf8(origin)) origin.clear();

    Json record = Json::object();
    record["original_path"] = path_text;
    std::filesystem::path target;
    std::string intent_id;
    for (int attempt = 0;; ++attempt) {
      target = vault_path(stamp, digest, base_name, attempt);
      // A name a record still lists (a restored file's) is taken too: two records under one
      // vault name would make the older one answer for the newer.
      if ((exists_no_follow(target) || position_of(utf8_text(target))) && attempt < 1000) continue;
      record["quarantine_path"] = utf8_text(target);
      record["threat_info"] = threat_info;
      Json intent = {{"id", QuarantineJournal::new_id()},
                     {"action", JOURNAL_QUARANTINE},
                     {"from", path_text},
                     {"to", utf8_text(target)},
                     {"record", record}};
      intent_id = intent["id"].get<std::string>();
      if (Status noted = journal_.add(intent); !noted) return {false, "隔离失败: " + noted.error()};
      const Status moved = move_no_replace(file_path, target);
      if (moved) break;
      const bool taken = moved.is(std::errc::file_exists);
      journal_.drop({intent_id});
      if (!taken || attempt >= 1000) return {false, "隔离失败: " + moved.error()};
    }

    applied_.insert(intent_id);
    const Result<EntryInfo> stored = entry_info(target, false);
    record["quarantine_time"] = format_local_time(now_(), DISPLAY_TIME_FORMAT);
    record["file_size"] = stored ? static_cast<std::int64_t>(stored.value().size) : 0;
    record["restored"] = false;
    quarantined_files_.push_back(std::move(record));
    if (Status saved = write_index(); !saved) {
      // A file in the vault that no index lists would be lost to the user: undo the move.
      quarantined_files_.pop_back();
      applied_.erase(intent_id);
      const Status back = move_no_replace(target, file_path);
      if (!back) {
        // The journal keeps the move, so the next start lists the file or puts it back.
        return {false, "隔离失败: " + saved.error() + "（文件无法放回，仍在隔离区: " +
                           utf8_text(target) + ": " + back.error() + "）"};
      }
      journal_.drop({intent_id});
      return {false, "隔离失败: " + saved.error() + "（文件已放回原处）"};
    }
    origins_.set(utf8_text(target), origin, quarantined_files_);
    index_saved();
    return {true, "已隔离: " + base_name};
  } catch (const std::exception& e) {
    return {false, std::string("隔离失败: ") + e.what()};
  }
}

Result<std::filesystem::path> QuarantineSystem::vault_file_of(
    const QuarantineRecord& record) const {
  const std::filesystem::path file = utf8_path(record.quarantine_path);
  const std::filesystem::path name = file.filename();
  std::error_code ec;
  const auto folder = std::filesystem::weakly_canonical(file.parent_path(), ec);
  const auto vault = std::filesystem::weakly_canonical(quarantine_dir_, ec);
  // The index and the temporary files of its saves lie there too, and are no vault files:
  // vault names begin with their stamp.
  const bool own_file = name == quarantine_db_.filename() || utf8_text(name).starts_with('.');
  if (ec || name.empty() || name == "." || name == ".." || own_file || folder != vault) {
    return Result<std::filesystem::path>::failure("隔离文件路径不在隔离区文件夹内: " +
                                                  record.quarantine_path);
  }
  return vault / name;
}

Result<std::size_t> QuarantineSystem::lock_record(long long index, const char* failure,
                                                  FileLock& lock) {
  using R = Result<std::size_t>;
  if (index < 0 || static_cast<std::size_t>(index) >= quarantined_files_.size()) {
    return R::failure(INVALID_INDEX);
  }
  const QuarantineRecord asked = read_record(quarantined_files_[static_cast<std::size_t>(index)]);
  if (!asked.valid) return R::failure(INVALID_INDEX);
  Result<FileLock> taken = lock_and_refresh();
  if (!taken) return R::failure(failure + taken.error());
  lock = std::move(taken).value();
  // The list may have been read again: find the same record by its vault file.
  const std::optional<std::size_t> position = position_of(asked.quarantine_path);
  if (!position) return R::failure(INVALID_INDEX);
  return *position;
}

OpResult QuarantineSystem::restore_file(long long index) {
  std::lock_guard held(mutex_);
  try {
    FileLock lock;
    const Result<std::size_t> position = lock_record(index, "恢复失败: ", lock);
    if (!position) return {false, position.error()};
    Json& entry = quarantined_files_[position.value()];
    const QuarantineRecord record = read_record(entry);
    if (record.restored) return {false, "文件已恢复"};
    const Result<std::filesystem::path> vault_file = vault_file_of(record);
    if (!vault_file) return {false, "恢复失败: " + vault_file.error()};
    if (!exists_no_follow(vault_file.value())) return {false, "隔离文件不存在"};

    const std::string name = base_name_of(record.original_path);
    if (name.empty() || name == "." || name == "..") {
      return {false, "恢复失败: 原路径无效: " + record.original_path};
    }
    std::filesystem::path folder;
    Result<UniqueFolder> opened = origins_.open_restore_folder(record, folder);
    if (!opened) return {false, opened.error()};
    const std::filesystem::path native_name = utf8_path(name);
    const std::filesystem::path target = folder / native_name;
    if (entry_info_at(opened.value().get(), native_name.c_str(), false)) {
      return {false, "恢复失败: 原位置已存在同名文件: " + utf8_text(target)};
    }
    // The name of the copy a move across volumes writes beside the target, recorded first:
    // recovery removes that one file there and nothing else.
    const std::string part = move_part_name(utf8_text(native_name));
    const std::string intent_id = QuarantineJournal::new_id();
    const Json intent = {{"id", intent_id},
                         {"action", JOURNAL_RESTORE},
                         {"from", utf8_text(vault_file.value())},
                         {"to", utf8_text(target)},
                         {"quarantine_path", record.quarantine_path},
                         {"part", part}};
    if (Status noted = journal_.add(intent); !noted) return {false, "恢复失败: " + noted.error()};
    if (Status moved =
            move_no_replace_at(vault_file.value(), opened.value().get(), native_name, part);
        !moved) {
      journal_.drop({intent_id});
      return {false, "恢复失败: " + moved.error()};
    }
    applied_.insert(intent_id);
    entry["restored"] = true;
    entry["restore_time"] = format_local_time(now_(), DISPLAY_TIME_FORMAT);
    // A failed save keeps the journal, so the next start still marks the record restored.
    if (write_index()) index_saved();
    if (on_restored_) on_restored_(target);
    return {true, "已恢复: " + name};
  } catch (const std::exception& e) {
    return {false, std::string("恢复失败: ") + e.what()};
  }
}

OpResult QuarantineSystem::delete_file(long long index) {
  std::lock_guard held(mutex_);
  try {
    FileLock lock;
    const Result<std::size_t> position = lock_record(index, "删除失败: ", lock);
    if (!position) return {false, position.error()};
    const auto at = quarantined_files_.begin() + static_cast<std::ptrdiff_t>(position.value());
    const QuarantineRecord record = read_record(*at);
    const Result<std::filesystem::path> vault_file = vault_file_of(record);
    if (!vault_file) {
      // A record that names a file outside the vault: only the record goes, never the file.
      const Json kept = *at;
      quarantined_files_.erase(at);
      if (Status saved = write_index(); !saved) {
        quarantined_files_.insert(
            quarantined_files_.begin() + static_cast<std::ptrdiff_t>(position.value()), kept);
        return {false, "删除失败: " + saved.error()};
      }
      origins_.set(record.quarantine_path, {}, quarantined_files_);
      index_saved();
      return {true, "已从隔离区索引中移除记录（其文件不在隔离区内，未删除该文件）: " +
                        record.quarantine_path};
    }
    if (exists_no_follow(vault_file.value())) {
      if (Status gone = remove_file(vault_file.value()); !gone) {
        return {false, "删除失败: " + gone.error()};
      }
    }
    quarantined_files_.erase(at);
    if (write_index()) {
      origins_.set(record.quarantine_path, {}, quarantined_files_);
      index_saved();
    }
    return {true, QUARANTINE_DELETED};
  } catch (const std::exception& e) {
    return {false, std::string("删除失败: ") + e.what()};
  }
}

QuarantineInfo QuarantineSystem::get_quarantine_info() const {
  std::lock_guard held(mutex_);
  QuarantineInfo info;
  for (const Json& entry : quarantined_files_) {
    QuarantineRecord record = read_record(entry);
    ++info.total_files;
    info.total_size += record.file_size;
    info.threats.push_back(record.threat_info);
    info.files.push_back(std::move(record));
  }
  return info;
}

}  // namespace quillo
