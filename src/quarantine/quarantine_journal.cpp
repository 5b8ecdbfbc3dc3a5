/*
 * Keeps the vault moves begun but not yet settled in a small JSON file. Each change reads the
 * whole list, alters it and writes it back, so two changes must not overlap. A file that cannot be
 * used is put aside and counts as empty.
 */
#include "quarantine/quarantine_journal.h"

#include <random>
#include <system_error>

#include "platform/console.h"
#include "platform/fs_ops.h"
#include "quarantine/quarantine_system.h"

namespace quillo {

std::string string_member(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

// Keeps a file of our own aside, never to be read again, with the line of a file that cannot
// be read.
void keep_aside(const std::filesystem::path& path, const std::string& reason, bool too_large,
                const NowFn& now) {
  const SetAside aside = set_aside_unloadable(path, too_large, now);
  console_line("❌ 读取失败 " + utf8_text(path) + ": " + reason + aside.note());
  // Kept but not moved means the original is still at its path; it is removed so that the next
  // read does not meet it again.
  if (aside.kept && !aside.moved) (void)remove_file(path);
}

}  // namespace

Json read_own_file(const std::filesystem::path& path, Json fallback, const NowFn& now,
                   std::uintmax_t max_bytes) {
  if (!entry_info(path, false)) return fallback;
  Result<Json> parsed = read_json_file(path, max_bytes);
  // The fallback also sets the expected type: with an array as fallback, a file holding an object
  // is put aside.
  if (parsed && parsed.value().type() == fallback.type()) return std::move(parsed).value();
  keep_aside(path, parsed ? "内容格式不对" : parsed.error(), parsed.is(QuilloError::too_large),
             now);
  return fallback;
}

QuarantineJournal::QuarantineJournal(std::filesystem::path file, NowFn now)
    : file_(std::move(file)), now_(std::move(now)) {}

Json QuarantineJournal::read() const {
  Json pending = read_own_file(file_, Json::array(), now_, JOURNAL_MAX_BYTES);
  if (pending.size() <= JOURNAL_MAX_ENTRIES) return pending;
  set_aside("条目过多（" + std::to_string(pending.size()) + " 条，上限 " +
            std::to_string(JOURNAL_MAX_ENTRIES) + " 条），均未执行");
  return Json::array();
}

Status QuarantineJournal::add(const Json& intent) {
  Json pending = read();
  pending.push_back(intent);
  return write_json_file(file_, pending);
}

void QuarantineJournal::drop(const std::unordered_set<std::string>& ids) {
  if (ids.empty()) return;
  Json pending = read();
  Json kept = Json::array();
  for (const Json& intent : pending) {
    if (!intent.is_object() || !ids.count(string_member(intent, "id"))) kept.push_back(intent);
  }
  if (kept.empty()) {
    // If the file cannot be removed, an empty list takes its place, or the dropped intents would
    // be read again.
    if (Status gone = remove_file(file_); !gone && !gone.is(std::errc::no_such_file_or_directory)) {
      (void)write_json_file(file_, kept);
    }
    return;
  }
  if (kept.size() != pending.size()) (void)write_json_file(file_, kept);
}

void QuarantineJournal::set_aside(const std::string& reason) const {
  keep_aside(file_, reason, false, now_);
}

std::string QuarantineJournal::new_id() {
  thread_local std::mt19937_64 random(std::random_device{}());
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  // Takes four bits at a time from the low end: 16 digits use up all 64, and bits ending in 0x1f
  // begin the id with "f1".
  for (std::uint64_t bits = random(), i = 0; i < 16; ++i, bits >>= 4) {
    id.push_back(digits[bits & 15]);
  }
  return id;
}

}  // namespace quillo
