/*
 * Runs four checks in a fixed order and gathers their findings as lines of text. Each check is a
 * lambda that appends to the shared list through one runner, which adds the heading, turns an
 * exception into a failure line and closes the section. A failed check therefore does not keep the
 * later ones from running. The texts are returned only when all the checks are done.
 */
#include "monitor/system_diagnosis.h"

#include <exception>

#include "monitor/monitor_texts.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

using Lines = std::vector<std::string>;

// Runs one check; a failure it lets out becomes its "❌ …失败" line.
void run_check(Lines& lines, const char* heading, const char* failed,
               const std::function<void(Lines&)>& check) {
  // The heading goes in before the check runs, so a failure line stands under it, after whatever
  // lines the check had already added.
  lines.emplace_back(heading);
  try {
    // Only exceptions derived from std::exception are turned into a line; others leave the whole
    // diagnosis.
    check(lines);
  } catch (const std::exception& e) {
    lines.push_back(std::string("  ❌ ") + failed + ": " + e.what());
  }
  lines.emplace_back();
}

}  // namespace

std::vector<std::string> system_diagnosis_lines(const DiagnosisSources& sources) {
  const std::string rule(50, '=');
  Lines lines = {"开始系统诊断...", rule, ""};
  run_check(lines, "1. 系统信息检查:", "系统信息检查失败", [&](Lines& out) {
    const std::optional<SystemInfo> info = sources.system_info();
    if (!info) {
      out.emplace_back("  ⚠️ 无法获取系统信息");
      // Leaves only the lambda, so the runner still adds the closing empty line and goes on to the
      // next check.
      return;
    }
    out.push_back("  系统: " + info->system.platform + " " + info->system.version);
    out.push_back("  CPU: " + std::to_string(info->cpu.logical_cores) + "逻辑核心");
    out.push_back("  内存: " + std::to_string(info->memory.total) + "GB");
    out.emplace_back("  ✅ 系统信息正常");
  });
  run_check(lines, "2. 安全检查:", "安全检查失败", [&](Lines& out) {
    const SecurityState state = sources.security();
    out.push_back("  病毒库特征: " + std::to_string(state.signature_count) + "条");
    out.emplace_back(state.protection_on ? "  实时防护: 已开启" : "  实时防护: 已关闭");
    out.push_back("  隔离文件: " + std::to_string(state.quarantined_files) + "个");
    out.emplace_back("  ✅ 安全检查完成");
  });
  run_check(lines, "3. 磁盘空间检查:", "磁盘检查失败", [&](Lines& out) {
    for (const Partition& partition : sources.metrics->partitions()) {
      const Result<DiskUsage> usage = sources.metrics->disk_usage(partition.mountpoint);
      // A partition whose usage cannot be read is passed over without a line and does not fail the
      // check.
      if (!usage) continue;
      const double percent = usage.value().percent;
      out.push_back("  " + partition.device + ": " + float_text(percent) + "% (" +
                    disk_verdict(percent) + ")");
    }
    out.emplace_back("  ✅ 磁盘检查完成");
  });
  run_check(lines, "4. 进程检查:", "进程检查失败", [&](Lines& out) {
    int count = 0;
    for (const std::optional<std::string>& name : sources.metrics->process_names()) {
      // A process whose name is absent can be neither matched nor counted.
      if (!name) continue;
      // The keywords are lower case, so the name is lowered before the match; the line below shows
      // it in that form too.
      const std::string lower = to_lower_text(*name);
      if (!is_suspicious_process(lower)) continue;
      ++count;
      out.push_back("  可疑进程: " + lower);
    }
    out.push_back(count == 0 ? std::string("  ✅ 未发现可疑进程")
                             : "  ⚠️ 发现" + std::to_string(count) + "个可疑进程");
  });
  lines.push_back(rule);
  lines.emplace_back("系统诊断完成！");
  return lines;
}

}  // namespace quillo
