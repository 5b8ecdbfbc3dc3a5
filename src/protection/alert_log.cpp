/*
 * Formats an alert record as one JSON line and hands it to the shared log writer, along with the
 * data folder, the log's fixed name and the caller's limit.
 */
#include "protection/alert_log.h"

#include "platform/json_lines.h"
#include "platform/line_end.h"

namespace quillo {

std::string alert_record_line(const AlertRecord& record) {
  return JsonLine()
      .text("type", record.type)
      .text("file", record.file)
      .text("reason", record.reason)
      .text("time", record.time)
      .line(LINE_END);
}

Status append_alert_record(const std::filesystem::path& data_folder, const AlertRecord& record,
                           std::uintmax_t limit) {
  return append_log_line(data_folder, PROTECTION_LOG_NAME, alert_record_line(record), limit);
}

}  // namespace quillo
