/*
 * Turns the monitor's numbers into the text blocks, live display, status line and report lines
 * that are shown or saved. The functions hold no state and read only their arguments, so the same
 * data gives the same text. Two number styles are in use: a fixed count of decimals for the live
 * display and the report, and the shortest exact form for the snapshot blocks and the status line.
 * The labels double as search keys for the page's translation, so a change of wording here needs
 * the same change in its word list.
 */
#include "monitor/monitor_texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/native.h"

namespace quillo {
namespace {

// Rounds to the given decimals, so 37.46 with one decimal gives "37.5". snprintf cuts a result
// that would pass 63 characters instead of overrunning the buffer.
std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Pads to a width counted in characters (code points), never cutting.
std::string pad(const std::string& text, std::size_t width) {
  std::size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "进程名" is nine bytes
  // but three characters, so a width of 20 adds 17 blanks. Characters are counted, not the columns
  // they take on screen.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

// Columns of 20, 10, 10 and 10 characters with a blank between them make 53 in all. A longer name
// is kept whole and pushes the rest of its row to the right.
std::string process_row(const std::string& name, const std::string& pid, const std::string& cpu,
                        const std::string& memory) {
  return pad(name, 20) + " " + pad(pid, 10) + " " + pad(cpu, 10) + " " + pad(memory, 10);
}

std::string share_text(const std::optional<double>& share) {
  return share ? fixed(*share, 1) : "N/A";
}

}  // namespace

std::string status_bar_load_text(const MonitorData& data) {
  // The series run oldest first, so back() is the latest sample.
  const auto latest = [](const std::vector<PercentSample>& series) {
    return series.empty() ? std::string("--") : float_text(series.back().percent) + "%";
  };
  return "CPU " + latest(data.cpu) + "  内存 " + latest(data.memory);
}

std::string float_text(double value) {
  // Infinity and NaN leave here, as they would otherwise get ".0" added to their names.
  if (!std::isfinite(value)) return fixed(value, 1);
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // to_chars writes 40.0 as "40", which becomes "40.0", while 37.5 already has its point. A form
  // with an exponent, such as "1e+20", is left alone because ".0" after it would spoil the number.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string cpu_block_text(const SystemInfo& info) {
  // The unit belongs to the value, so an unknown core count reads "N/A" without "核"; the frequency
  // below follows the same rule.
  const std::string cores = info.cpu.cores ? std::to_string(*info.cpu.cores) + "核" : "N/A";
  const std::string freq = info.cpu.freq ? fixed(*info.cpu.freq, 1) + "MHz" : "N/A";
  return "\n物理核心: " + cores + "\n逻辑核心: " + std::to_string(info.cpu.logical_cores) +
         "核\n当前频率: " + freq + "\n使用率: " + float_text(info.cpu.usage) + "%\n" +
         std::string(12, ' ');
}

std::string memory_block_text(const SystemInfo& info) {
  return "\n总内存: " + std::to_string(info.memory.total) +
         "GB\n已使用: " + std::to_string(info.memory.used) +
         "GB\n可用内存: " + std::to_string(info.memory.available) +
         "GB\n使用率: " + float_text(info.memory.percent) + "%\n" + std::string(12, ' ');
}

std::string disk_block_text(const DiskEntry& disk) {
  return "\n" + disk.device + " (" + utf8_text(disk.mountpoint) +
         ")\n总空间: " + std::to_string(disk.total) + "GB\n已使用: " + std::to_string(disk.used) +
         "GB\n可用空间: " + std::to_string(disk.free) + "GB\n使用率: " + float_text(disk.percent) +
         "%\n" + std::string(16, ' ');
}

std::string percent_bar(double percent) {
  // Each block stands for 2.5 percent, rounded down: 37.5 gives 15 blocks and 25 blanks, and 99.9
  // gives 39, so the bar is full only from 100 on. The clamp also keeps the count of blanks below
  // from going negative, which the cast would turn into a huge size.
  const int blocks = std::clamp(static_cast<int>(std::floor(percent * 40 / 100)), 0, 40);
  std::string bar = "[";
  for (int i = 0; i < blocks; ++i) bar += "█";
  return bar + std::string(static_cast<std::size_t>(40 - blocks), ' ') + "]";
}

// A series without samples drops its section, so before the first cycle only the process heading
// and its rules appear.
std::string live_display_text(const MonitorData& data) {
  std::string text;
  const auto line = [&](const std::string& l) { text += l + "\n"; };
  if (!data.cpu.empty()) {
    const double pct = data.cpu.back().percent;
    line("💻 CPU使用率: " + fixed(pct, 1) + "%");
    line(percent_bar(pct));
    line("");
  }
  if (!data.memory.empty()) {
    const double pct = data.memory.back().percent;
    line("💾 内存使用率: " + fixed(pct, 1) + "%");
    line(percent_bar(pct));
    line("");
  }
  const std::string rule(50, '-');
  line("🔄 进程监控 (前10):");
  line(rule);
  line(process_row("进程名", "PID", "CPU%", "内存%"));
  line(rule);
  for (const ProcessSample& p : data.processes) {
    line(process_row(p.name.value_or("N/A"), std::to_string(p.pid), share_text(p.cpu),
                     share_text(p.memory)));
  }
  if (!data.network.empty()) {
    const NetworkSample& n = data.network.back();
    line("");
    line("🌐 网络统计:");
    // Divides by 1024 * 1024, so 5242880 bytes show as "5.00 MB".
    line("上传: " + fixed(static_cast<double>(n.bytes_sent) / 1048576.0, 2) + " MB");
    line("下载: " + fixed(static_cast<double>(n.bytes_recv) / 1048576.0, 2) + " MB");
  }
  return text;
}

std::vector<std::string> report_lines(const std::optional<SystemInfo>& info,
                                      const MonitorData& data, const std::string& now) {
  const std::string rule(50, '=');
  std::vector<std::string> lines = {rule, "Quillo安全卫士 - 系统监控报告", "生成时间: " + now, rule,
                                    ""};
  // Without a snapshot only this section is left out; the current state and the processes come
  // from the sampled data.
  if (info) {
    lines.push_back("系统信息:");
    lines.push_back("  platform: " + info->system.platform);
    lines.push_back("  version: " + info->system.version);
    lines.push_back("  architecture: " + info->system.architecture);
    lines.push_back("  processor: " + info->system.processor);
    lines.push_back("  hostname: " + info->system.hostname);
    lines.push_back("");
  }
  lines.push_back("当前状态:");
  if (!data.cpu.empty()) lines.push_back("  CPU使用率: " + fixed(data.cpu.back().percent, 1) + "%");
  if (!data.memory.empty()) {
    lines.push_back("  内存使用率: " + fixed(data.memory.back().percent, 1) + "%");
  }
  lines.push_back("");
  lines.push_back("进程信息:");
  for (const ProcessSample& p : data.processes) {
    lines.push_back("  " + p.name.value_or("N/A") + " (PID: " + std::to_string(p.pid) +
                    ") - CPU: " + share_text(p.cpu) + "%, 内存: " + share_text(p.memory) + "%");
  }
  return lines;
}

std::string disk_verdict(double percent) {
  // The limits belong to the higher level: 79.9 is "正常", 80 is already "警告" and 90 is "危险".
  if (percent < 80) return "正常";
  if (percent < 90) return "警告";
  return "危险";
}

bool is_suspicious_process(std::string_view lower_name) {
  static constexpr std::array<std::string_view, 6> KEYWORDS = {"miner",  "hack",   "crack",
                                                               "keygen", "trojan", "virus"};
  // A keyword counts anywhere in the name, so "minerd" matches "miner". The comparison is by exact
  // bytes, which is why the caller has to lower the name first.
  return std::any_of(KEYWORDS.begin(), KEYWORDS.end(), [&](std::string_view k) {
    return lower_name.find(k) != std::string_view::npos;
  });
}

}  // namespace quillo
