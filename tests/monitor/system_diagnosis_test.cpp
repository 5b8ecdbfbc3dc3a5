/*
 * Runs the whole diagnosis on hand-made sources and looks for each numbered section in the joined
 * text. Two sources fail in different ways, one by returning nothing and one by throwing, while
 * disk and process data come from the fake metrics.
 */
#include "monitor/system_diagnosis.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_metrics.h"

namespace quillo {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A check whose source fails says so in its own line; the checks after it still run.
TEST(SystemDiagnosis, FailingSourceEndsOnlyItsCheck) {
  testing::FakeMetrics metrics;
  metrics.partition_list = {{"/dev/sda1", "/", "ext4"}};
  metrics.usage.emplace("/", DiskUsage{100, 50, 50, 50.0});
  DiagnosisSources sources;
  sources.system_info = [] { return std::optional<SystemInfo>(); };
  // The exception's message must reach the report after the failure mark, whereas the empty
  // optional above gives a plain warning.
  sources.security = []() -> SecurityState { throw std::runtime_error("索引无法读取"); };
  sources.metrics = &metrics;
  const std::string text = joined(system_diagnosis_lines(sources));
  EXPECT_NE(text.find("1. 系统信息检查:\n  ⚠️ 无法获取系统信息\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("2. 安全检查:\n  ❌ 安全检查失败: 索引无法读取\n\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("3. 磁盘空间检查:\n  /dev/sda1: 50.0% (正常)\n  ✅ 磁盘检查完成\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("4. 进程检查:\n  ✅ 未发现可疑进程\n\n"), std::string::npos) << text;
  // The closing rule and message must still come last after the failures.
  EXPECT_TRUE(text.ends_with(std::string(50, '=') + "\n系统诊断完成！\n")) << text;
}

}  // namespace
}  // namespace quillo
