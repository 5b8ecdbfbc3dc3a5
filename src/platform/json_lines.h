#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_file.h"
#include "platform/result.h"

namespace quillo {

// One JSON object on one line, built member by member in order: ", " between members and
// ": " after keys, control characters and quotes escaped, other characters as they are.
// Bytes that are not valid UTF-8 become U+FFFD, so the line is always JSON.
class JsonLine {
 public:
  JsonLine& text(std::string_view key, std::string_view value);
  JsonLine& texts(std::string_view key, const std::vector<std::string>& values);
  JsonLine& number(std::string_view key, std::int64_t value);
  JsonLine& number(std::string_view key, double value);
  JsonLine& flag(std::string_view key, bool value);
  // An object as its own JsonLine builds it.
  JsonLine& object(std::string_view key, const JsonLine& value);
  // An array of objects, each as its own JsonLine builds it.
  JsonLine& objects(std::string_view key, const std::vector<JsonLine>& values);
  // The object with its line break.
  std::string line(std::string_view line_end = "\n") const;

 private:
  void key(std::string_view name);
  std::string members_;
};

// Appends one whole line (or several) to the log `name` in `folder`, as LogFile does, opening
// and closing the log for this append alone.
Status append_log_line(const std::filesystem::path& folder, std::string_view name,
                       std::string_view line, std::uintmax_t limit = LOG_FILE_LIMIT);

}  // namespace quillo
