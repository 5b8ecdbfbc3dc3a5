/*
 * Builds JSON by appending straight to one string, which holds an object's members without the
 * outer braces. Each adding method first calls key, which writes the separator and the name, and
 * then appends its value, so members stand in call order. The braces are added only when a line is
 * made or the object is nested in another, so a builder can take more members after either.
 */
#include "platform/json_lines.h"

#include <string>

#include "platform/json_file.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

// The text as a JSON string, escaped as the JSON library's dump escapes it (quote, backslash
// and control characters; everything else as it stands), without making a JSON value of it.
void append_json_text(std::string& out, std::string_view text) {
  // Declared outside the branch because `text` may become a view into it and is read until the end
  // of the function.
  std::string replaced;
  if (!is_valid_utf8(text)) {
    replaced = valid_utf8_or_replaced(text);
    text = replaced;
  }
  out.push_back('"');
  std::size_t plain = 0;  // the start of the run not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Compared as unsigned: the bytes of non-ASCII characters are 0x80 and above, and as negative
    // chars they would pass for control characters.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Unescaped runs are copied in one piece. For a"b, the quote at index 1 flushes "a" and sets
    // the next start to 2; the append after the loop adds "b".
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char HEX[] = "0123456789abcdef";
        out += "\\u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
      }
    }
  }
  // After a final escaped character the start equals the size, for which substr gives an empty
  // run.
  out.append(text.substr(plain));
  out.push_back('"');
}

}  // namespace

// Names are not compared with earlier ones, so a name given twice is written twice.
void JsonLine::key(std::string_view name) {
  if (!members_.empty()) members_ += ", ";
  append_json_text(members_, name);
  members_ += ": ";
}

JsonLine& JsonLine::text(std::string_view key_name, std::string_view value) {
  key(key_name);
  append_json_text(members_, value);
  return *this;
}

JsonLine& JsonLine::texts(std::string_view key_name, const std::vector<std::string>& values) {
  key(key_name);
  members_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) members_ += ", ";
    append_json_text(members_, values[i]);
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

JsonLine& JsonLine::object(std::string_view key_name, const JsonLine& value) {
  key(key_name);
  // The nested members are already escaped and separated, so they are copied as they stand; an
  // empty builder gives {}.
  members_.append("{").append(value.members_).append("}");
  return *this;
}

JsonLine& JsonLine::objects(std::string_view key_name, const std::vector<JsonLine>& values) {
  key(key_name);
  members_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) members_ += ", ";
    members_.append("{").append(values[i].members_).append("}");
  }
  members_ += ']';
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
