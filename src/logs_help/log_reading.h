#pragma once

#include <string>
#include <string_view>

namespace quillo {

// One line of scan.log, cleanup.log or system.log (`log_name`) as the logs page shows it:
// time, level and what happened, in words ("2026-12-17 10:00:00  [信息] 快速扫描: 扫描120个
// 文件，发现0个威胁，用时1.5秒"). A line that is no JSON object, or of another log, is shown as
// it is. The files themselves keep their JSON lines.
std::string readable_log_line(std::string_view log_name, std::string_view line);

// Every line of `text` so.
std::string readable_log_text(std::string_view log_name, std::string_view text);

}  // namespace quillo
