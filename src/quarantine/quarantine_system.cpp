#include "quarantine/quarantine_system.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/digest.h"
#include "platform/failure_trace.h"
#include "platform/file_move.h"
#include "platform/fs_ops.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

constexpr std::size_t MAX_NAME_BYTES = 255;

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string base_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cut_utf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string string_member(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

QuarantineSystem::QuarantineSystem(const std::filesystem::path& data_folder, NowFn now)
    : quarantine_dir_(data_folder / "quarantine"),
      quarantine_db_(quarantine_dir_ / "quarantine.json"),
      now_(std::move(now)) {
  if (Status created = create_folders(quarantine_dir_); !created) {
    throw TracedError("无法创建隔离区文件夹 " + quarantine_dir_.string() + ": " + created.error());
  }
  quarantined_files_ = load_quarantine_db();
}

std::vector<Json> QuarantineSystem::load_quarantine_db() {
  remove_stale_temp_files(quarantine_db_);
  if (!exists_no_follow(quarantine_db_)) return {};
  bool too_large = false;
  Result<Json> parsed = read_json_file(quarantine_db_, QUARANTINE_INDEX_MAX_BYTES, &too_large);
  std::string error;
  if (!parsed) {
    error = parsed.error();
  } else if (!parsed.value().is_array()) {
    error = "文件内容不是 JSON 数组";
  } else {
    return std::vector<Json>(parsed.value().begin(), parsed.value().end());
  }
  // The index is the only list of what the vault holds: keep it before anything replaces it.
  const SetAside aside = set_aside_unloadable(quarantine_db_, too_large, now_);
  console_line("❌ 加载隔离区数据库失败: " + error + aside.note());
  if (!aside.kept) save_blocked_ = "原索引文件无法备份 (" + aside.error + ")，不覆盖它";
  return {};
}

Status QuarantineSystem::write_index() {
  Status written = save_blocked_ ? Status::failure(*save_blocked_)
                                 : write_json_file(quarantine_db_, Json(quarantined_files_));
  if (!written) console_line("❌ 保存隔离区数据库失败: " + written.error());
  return written;
}

bool QuarantineSystem::save_quarantine_db() { return write_index().ok(); }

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
  if (const auto size = entry.find("file_size");
      size != entry.end() && size->is_number_integer()) {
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
           (prefix + cut_utf8(base_name, MAX_NAME_BYTES - prefix.size() - counter.size()) +
            counter);
  }
  return quarantine_dir_ /
         (prefix + cut_utf8(stem, MAX_NAME_BYTES - prefix.size() - suffix.size()) + suffix);
}

OpResult QuarantineSystem::quarantine_file(const std::filesystem::path& file_path,
                                           const std::string& threat_info) {
  try {
    if (!exists_no_follow(file_path)) return {false, "文件不存在"};
    const std::string path_text = file_path.native();
    // The index is JSON text: a path that is not UTF-8 could not be written back exactly.
    if (!is_valid_utf8(path_text)) {
      return {false, "隔离失败: 文件路径不是有效的 UTF-8 文本，无法记入隔离区索引"};
    }
    const std::string stamp = format_local_time(now_(), FILE_STAMP_FORMAT);
    const std::string base_name = base_name_of(path_text);
    const std::string digest = md5_hex(path_text).substr(0, 8);

    std::filesystem::path target;
    for (int attempt = 0;; ++attempt) {
      target = vault_path(stamp, digest, base_name, attempt);
      const Status moved = move_no_replace(file_path, target);
      if (moved) break;
      if (!last_move_failed_on_existing_target() || attempt >= 1000) {
        return {false, "隔离失败: " + moved.error()};
      }
    }

    struct stat st;
    Json record = Json::object();
    record["original_path"] = path_text;
    record["quarantine_path"] = target.string();
    record["threat_info"] = threat_info;
    record["quarantine_time"] = format_local_time(now_(), DISPLAY_TIME_FORMAT);
    record["file_size"] = ::lstat(target.c_str(), &st) == 0 ? std::int64_t{st.st_size} : 0;
    record["restored"] = false;
    quarantined_files_.push_back(std::move(record));
    if (Status saved = write_index(); !saved) {
      // A file in the vault that no index lists would be lost to the user: undo the move.
      quarantined_files_.pop_back();
      const Status back = move_no_replace(target, file_path);
      if (!back) {
        return {false, "隔离失败: " + saved.error() + "（文件无法放回，仍在隔离区: " +
                           target.string() + ": " + back.error() + "）"};
      }
      return {false, "隔离失败: " + saved.error() + "（文件已放回原处）"};
    }
    return {true, "已隔离: " + base_name};
  } catch (const std::exception& e) {
    return {false, std::string("隔离失败: ") + e.what()};
  }
}

Result<std::filesystem::path> QuarantineSystem::vault_file_of(
    const QuarantineRecord& record) const {
  const std::filesystem::path file(record.quarantine_path);
  const std::string name = file.filename().string();
  std::error_code ec;
  const auto folder = std::filesystem::weakly_canonical(file.parent_path(), ec);
  const auto vault = std::filesystem::weakly_canonical(quarantine_dir_, ec);
  if (ec || name.empty() || name == "." || name == ".." || folder != vault) {
    return Result<std::filesystem::path>::failure("隔离文件路径不在隔离区文件夹内: " +
                                                  record.quarantine_path);
  }
  return vault / name;
}

OpResult QuarantineSystem::restore_file(long long index) {
  try {
    if (index < 0 || static_cast<std::size_t>(index) >= quarantined_files_.size()) {
      return {false, INVALID_INDEX};
    }
    Json& entry = quarantined_files_[static_cast<std::size_t>(index)];
    const QuarantineRecord record = read_record(entry);
    if (!record.valid) return {false, INVALID_INDEX};
    if (record.restored) return {false, "文件已恢复"};
    const Result<std::filesystem::path> vault_file = vault_file_of(record);
    if (!vault_file) return {false, "恢复失败: " + vault_file.error()};
    if (!exists_no_follow(vault_file.value())) return {false, "隔离文件不存在"};

    const std::filesystem::path original(record.original_path);
    const std::filesystem::path folder = original.parent_path();
    if (!folder.empty()) {
      if (Status made = create_folders(folder); !made) return {false, "恢复失败: " + made.error()};
      struct stat st;
      if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return {false, "恢复失败: 原位置的文件夹已变为符号链接: " + folder.string()};
      }
    }
    if (exists_no_follow(original)) {
      return {false, "恢复失败: 原位置已存在同名文件: " + record.original_path};
    }
    if (Status moved = move_no_replace(vault_file.value(), original); !moved) {
      return {false, "恢复失败: " + moved.error()};
    }
    entry["restored"] = true;
    entry["restore_time"] = format_local_time(now_(), DISPLAY_TIME_FORMAT);
    (void)save_quarantine_db();
    return {true, "已恢复: " + base_name_of(record.original_path)};
  } catch (const std::exception& e) {
    return {false, std::string("恢复失败: ") + e.what()};
  }
}

OpResult QuarantineSystem::delete_file(long long index) {
  try {
    if (index < 0 || static_cast<std::size_t>(index) >= quarantined_files_.size()) {
      return {false, INVALID_INDEX};
    }
    const auto position = quarantined_files_.begin() + index;
    const QuarantineRecord record = read_record(*position);
    if (!record.valid) return {false, INVALID_INDEX};
    if (exists_no_follow(record.quarantine_path)) {
      const Result<std::filesystem::path> vault_file = vault_file_of(record);
      if (!vault_file) return {false, "删除失败: " + vault_file.error()};
      if (::unlink(vault_file.value().c_str()) != 0) {
        return {false, "删除失败: " + errno_text(errno)};
      }
    }
    quarantined_files_.erase(position);
    (void)save_quarantine_db();
    return {true, "已删除隔离文件"};
  } catch (const std::exception& e) {
    return {false, std::string("删除失败: ") + e.what()};
  }
}

QuarantineInfo QuarantineSystem::get_quarantine_info() const {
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
