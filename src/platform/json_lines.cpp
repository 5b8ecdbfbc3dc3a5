#include "platform/json_lines.h"

#include <string>

#include "platform/json_file.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

std::string json_text(std::string_view text) { return Json(valid_utf8_or_replaced(text)).dump(); }

}  // namespace

void JsonLine::key(std::string_view name) {
  if (!members_.empty()) members_ += ", ";
  members_ += json_text(name);
  members_ += ": ";
}

JsonLine& JsonLine::text(std::string_view key_name, std::string_view value) {
  key(key_name);
  members_ += json_text(value);
  return *this;
}

JsonLine& JsonLine::texts(std::string_view key_name, const std::vector<std::string>& values) {
  key(key_name);
  members_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) members_ += ", ";
    members_ += json_text(values[i]);
  }
  members_ += ']';
  return *this;
}

JsonLine& JsonLine::number(std::string_view key_name, std::int64_t value) {
  key(key_name);
  members_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::number(std::string_view key_name, double value) {
  key(key_name);
  members_ += Json(value).dump();  // NaN and infinity become null: still JSON
  return *this;
}

JsonLine& JsonLine::flag(std::string_view key_name, bool value) {
  key(key_name);
  members_ += value ? "true" : "false";
  return *this;
}

std::string JsonLine::line(std::string_view line_end) const {
  std::string line;
  line.reserve(members_.size() + 2 + line_end.size());
  line.append("{").append(members_).append("}").append(line_end);
  return line;
}

Status append_log_line(const std::filesystem::path& folder, std::string_view name,
                       std::string_view line, std::uintmax_t limit) {
  return LogFile(folder, std::string(name), limit).append(line);
}

}  // namespace quillo
