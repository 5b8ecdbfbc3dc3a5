#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/json_lines.h"
#include "platform/result.h"

namespace quillo {

inline constexpr const char* PROTECTION_LOG_NAME = "protection.log";
// Past this size the log is renamed to protection.log.1 and a new one begun.
inline constexpr std::uintmax_t PROTECTION_LOG_LIMIT = LOG_FILE_LIMIT;

// One detection: the file and why it is a threat.
struct Detection {
  std::filesystem::path path;
  std::string reason;
};

// One line of protection.log.
struct AlertRecord {
  std::string type = "alert";
  std::string file;
  std::string reason;
  std::string time;
};

// The record as one JSON object on one line, ending in the platform's LINE_END: members
// in order, ", " and ": " as separators, control characters and quotes escaped, other
// characters as they are. Bytes that are not valid UTF-8 become U+FFFD, so the line is always JSON.
std::string alert_record_line(const AlertRecord& record);

// Appends the record to protection.log in the data folder, creating the folder when it is
// missing. A line that would take the log past `limit` first moves the log aside. A log that
// is a link, a FIFO or a device is refused, without blocking.
Status append_alert_record(const std::filesystem::path& data_folder, const AlertRecord& record,
                           std::uintmax_t limit = PROTECTION_LOG_LIMIT);

}  // namespace quillo
