/*
 * Turns the JSON lines of the program's logs into sentences for display. readable_log_text() cuts
 * a text into lines and passes those that are not empty to readable_log_line(), which parses one
 * and picks a formatter by log name. The formatters read their fields through small helpers that
 * give a fallback for an absent field, so an incomplete record still yields a line. Nothing is
 * kept between calls.
 */
#include "logs_help/log_reading.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "cleanup/cleanup_system.h"
#include "logs_help/program_logs.h"
#include "platform/json_file.h"
#include "platform/size_text.h"
#include "settings/settings_schema.h"

namespace quillo {
namespace {

// An absent key gives an empty string, and a value that is no string gives its JSON text: 5
// becomes "5".
std::string text_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  return found->dump();
}

// An absent or non-numeric value counts as 0; a fraction is cut towards zero, so 12.9 gives 12.
std::int64_t number_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return 0;
  return found->is_number_integer() ? found->get<std::int64_t>()
                                    : static_cast<std::int64_t>(found->get<double>());
}

// Gives "?" for an unknown duration, so that it is not mistaken for 0.0 seconds. 2 gives "2.0" and
// 1.234 gives "1.2".
std::string seconds_of(const Json& object) {
  const auto found = object.find("seconds");
  if (found == object.end() || !found->is_number()) return "?";
  std::ostringstream out;
  out.precision(1);
  out << std::fixed << found->get<double>();
  return out.str();
}

std::string level_word(const std::string& level) {
  return std::string(settings::choice_word(level));
}

// Scan records carry no level, so the line is labelled info whatever was found.
std::string scan_text(const Json& line) {
  std::string text = "[" + level_word("info") + "] " + text_of(line, "kind") + ": 扫描" +
                     std::to_string(number_of(line, "files_scanned")) + "个文件，发现" +
                     std::to_string(number_of(line, "threats")) + "个威胁，用时" +
                     seconds_of(line) + "秒";
  const auto stopped = line.find("stopped");
  // The type is checked first because get<bool>() throws on a value of another type.
  if (stopped != line.end() && stopped->is_boolean() && stopped->get<bool>()) text += "（已停止）";
  const auto folders = line.find("folders");
  if (folders != line.end() && folders->is_array() && !folders->empty()) {
    text += "  位置: ";
    bool first = true;
    for (const Json& folder : *folders) {
      if (!first) text += "、";
      first = false;
      text += folder.is_string() ? folder.get<std::string>() : folder.dump();
    }
  }
  return text;
}

std::string cleanup_text(const Json& line) {
  const std::string category = text_of(line, "category");
  const std::string name = category == "onekey_cleanup"
                               ? std::string("一键清理")
                               : std::string(cleanup_category_name(category));
  const std::string error = text_of(line, "error");
  // A run that failed as a whole shows only its error; the counts are left out.
  if (!error.empty()) return "[" + level_word("error") + "] " + name + ": " + error;
  const std::int64_t failures = number_of(line, "failures");
  // Failed deletions raise the level to warning; files skipped as in use do not.
  std::string text = "[" + level_word(failures > 0 ? "warning" : "info") + "] " + name + ": 删除" +
                     std::to_string(number_of(line, "files")) + "个文件，释放" +
                     kb_text(number_of(line, "bytes"));
  if (failures > 0) text += "，" + std::to_string(failures) + "个未能删除";
  if (const std::int64_t in_use = number_of(line, "in_use"); in_use > 0) {
    text += "，" + std::to_string(in_use) + "个正在使用已跳过";
  }
  return text;
}

std::string system_text(const Json& line) {
  return "[" + level_word(text_of(line, "level")) + "] " + text_of(line, "message");
}

}  // namespace

std::string readable_log_line(std::string_view log_name, std::string_view line) {
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested next.
  const Json parsed = Json::parse(line.begin(), line.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::string(line);
  std::string body;
  if (log_name == SCAN_LOG_NAME) {
    body = scan_text(parsed);
  } else if (log_name == CLEANUP_LOG_NAME) {
    body = cleanup_text(parsed);
  } else if (log_name == SYSTEM_LOG_NAME) {
    body = system_text(parsed);
  } else {
    // Reached for protection.log, whose lines stay as they are even when they are JSON objects.
    return std::string(line);
  }
  return text_of(parsed, "time") + "  " + body;
}

std::string readable_log_text(std::string_view log_name, std::string_view text) {
  // Line by line, the breaks kept where they are (a CR before one is dropped).
  std::string shown;
  for (std::size_t at = 0;;) {
    // Without a further break find() gives npos, the largest value, so min() yields text.size(),
    // which marks the last line.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) shown += readable_log_line(log_name, line);
    // Leaves before a break is added, so "a\r\n\nb" keeps its two breaks and gains none at the
    // end.
    if (end == text.size()) return shown;
    shown += '\n';
    at = end + 1;
  }
}

}  // namespace quillo
