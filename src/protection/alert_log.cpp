#include "protection/alert_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

std::string json_text(const std::string& text) { return Json(valid_utf8_or_replaced(text)).dump(); }

}  // namespace

std::string alert_record_line(const AlertRecord& record) {
  return "{\"type\": " + json_text(record.type) + ", \"file\": " + json_text(record.file) +
         ", \"reason\": " + json_text(record.reason) + ", \"time\": " + json_text(record.time) +
         "}\n";
}

Status append_alert_record(const std::filesystem::path& data_folder, const AlertRecord& record,
                           std::uintmax_t limit) {
  if (Status made = create_folders(data_folder); !made) return made;
  const std::filesystem::path log = data_folder / PROTECTION_LOG_NAME;
  const std::string line = alert_record_line(record);
  // lstat: a link at the log's name is never followed, neither here nor by the append,
  // which refuses it.
  struct stat st;
  if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) + line.size() > limit) {
    const std::filesystem::path older = data_folder / (std::string(PROTECTION_LOG_NAME) + ".1");
    if (std::rename(log.c_str(), older.c_str()) != 0) return Status::from_errno(errno);
  }
  return append_line_to_file(log, line);
}

}  // namespace quillo
