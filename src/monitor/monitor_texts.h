#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/system_monitor.h"

namespace quillo {

// A real number as the snapshot holds it: shortest form, always with a decimal point
// (40.0, 37.5).
std::string float_text(double value);

// The snapshot blocks of the monitor page, each starting with an empty line and ending
// with a line of blanks.
std::string cpu_block_text(const SystemInfo& info);
std::string memory_block_text(const SystemInfo& info);
std::string disk_block_text(const DiskEntry& disk);

// "[", full blocks for the share of 40, blanks up to 40, "]".
std::string percent_bar(double percent);

// The live display of the monitor page, every line ending with a line break.
std::string live_display_text(const MonitorData& data);

// The load shown in the console's status bar: "CPU 12.5%  内存 40.1%", from the latest
// samples ("--" before the first).
std::string status_bar_load_text(const MonitorData& data);

// The lines of the monitor report (without line breaks).
std::vector<std::string> report_lines(const std::optional<SystemInfo>& info,
                                      const MonitorData& data, const std::string& now);

// The verdict on a partition's share in use.
std::string disk_verdict(double percent);

// True when the lower-cased process name holds one of the suspicious keywords.
bool is_suspicious_process(std::string_view lower_name);

}  // namespace quillo
