/*
 * Pins the exact wording and spacing of the monitor's texts: usage bars, verdicts, the live
 * display, the report and the snapshot blocks. The tests fill plain structs by hand, with no
 * metrics source or worker thread, and compare the returned text with a literal. Padding is part
 * of what is compared, so one space more or less fails a test just as a wrong figure does.
 */
#include "monitor/monitor_texts.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

// The std::string fill constructor repeats a single char, but "█" takes three bytes in UTF-8, so
// whole strings are appended instead.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(MonitorTexts, BarsFloatsAndVerdicts) {
  // The bar has 40 cells and a partly filled cell stays blank: 99.9% of 40 is 39.96, which shows
  // 39 blocks, so only a full 100 fills the bar.
  const struct {
    double percent;
    int blocks;
  } bars[] = {{0.0, 0}, {37.5, 15}, {99.9, 39}, {100.0, 40}};
  for (const auto& c : bars) {
    EXPECT_EQ(percent_bar(c.percent),
              "[" + repeat("█", c.blocks) + std::string(40 - c.blocks, ' ') + "]")
        << c.percent;
  }
  EXPECT_EQ(float_text(40.0), "40.0");
  EXPECT_EQ(float_text(37.5), "37.5");
  EXPECT_EQ(float_text(12.3), "12.3");
  // The pairs sit on both sides of each limit: 80.0 and 90.0 already belong to the higher verdict.
  const struct {
    double percent;
    const char* verdict;
  } verdicts[] = {{79.9, "正常"}, {80.0, "警告"}, {89.9, "警告"}, {90.0, "危险"}, {100.0, "危险"}};
  for (const auto& c : verdicts) EXPECT_EQ(disk_verdict(c.percent), c.verdict) << c.percent;
  for (const char* name : {"antivirus.exe", "coinminer.exe", "hackminer.exe", "keygen", "trojan"}) {
    EXPECT_TRUE(is_suspicious_process(name)) << name;
  }
  // "Miner" with a capital must not match, although "coinminer.exe" does.
  for (const char* name : {"bash", "systemd", "Miner"}) EXPECT_FALSE(is_suspicious_process(name));
}

TEST(MonitorTexts, LiveDisplayBeforeTheFirstCycleAndWithSamples) {
  const std::string rule(50, '-');
  // Column widths count characters, not bytes: the three characters of the first title and 17
  // spaces make 20, and the other columns are 10 wide after a separating space.
  const std::string header = "进程名" + std::string(17, ' ') + " PID" + std::string(7, ' ') +
                             " CPU%" + std::string(6, ' ') + " 内存%" + std::string(7, ' ');
  const std::string empty_display =
      "🔄 进程监控 (前10):\n" + rule + "\n" + header + "\n" + rule + "\n";
  // Without samples the CPU, memory and network blocks vanish, while the process heading and its
  // rules stay.
  EXPECT_EQ(live_display_text({}), empty_display);

  MonitorData data;
  // With two CPU samples the display must show the last one, 37.5, and not 10.0.
  data.cpu = {{"09:00:00", 10.0}, {"09:00:02", 37.5}};
  data.memory = {{"09:00:02", 100.0}};
  data.network = {{"09:00:02", 1048576, 5 * 1048576 + 1048576 / 2}};
  // A name longer than its column is not cut but pushes the rest of its row to the right. The
  // second row has no name or shares, so each of them becomes N/A, padded like a value. 12.25 is
  // exact in binary and prints as 12.2, because the tie goes to the even digit.
  data.processes = {{42, "a_process_name_longer_than_twenty", 12.25, 3.0},
                    {7, std::nullopt, std::nullopt, std::nullopt}};
  const std::string expected =
      "💻 CPU使用率: 37.5%\n[" + repeat("█", 15) + std::string(25, ' ') + "]\n\n" +
      "💾 内存使用率: 100.0%\n[" + repeat("█", 40) + "]\n\n" + "🔄 进程监控 (前10):\n" + rule + "\n" +
      header + "\n" + rule + "\n" +
      "a_process_name_longer_than_twenty 42         12.2       3.0       \n" +
      "N/A                  7          N/A        N/A       \n" +
      "\n🌐 网络统计:\n上传: 1.00 MB\n下载: 5.50 MB\n";
  EXPECT_EQ(live_display_text(data), expected);
}

TEST(MonitorTexts, ReportLines) {
  SystemInfo info;
  info.system = {"Linux", "6.1.0", "64bit", "Test CPU", "host"};
  MonitorData data;
  // Only CPU has a sample, so the status section gets no memory line.
  data.cpu = {{"t", 12.345}};
  data.processes = {{9, "worker", 1.0, 2.5}};
  const std::string rule(50, '=');
  EXPECT_EQ(report_lines(info, data, "2024-05-01 09:03:07"),
            (std::vector<std::string>{
                rule, "Quillo安全卫士 - 系统监控报告", "生成时间: 2024-05-01 09:03:07", rule, "",
                "系统信息:", "  platform: Linux", "  version: 6.1.0", "  architecture: 64bit",
                "  processor: Test CPU", "  hostname: host", "", "当前状态:", "  CPU使用率: 12.3%",
                "", "进程信息:", "  worker (PID: 9) - CPU: 1.0%, 内存: 2.5%"}));
  // No snapshot and nothing sampled: the report ends with the process heading.
  EXPECT_EQ(report_lines(std::nullopt, {}, "x"),
            (std::vector<std::string>{rule, "Quillo安全卫士 - 系统监控报告", "生成时间: x", rule,
                                      "", "当前状态:", "", "进程信息:"}));
}

TEST(MonitorTexts, SnapshotBlocks) {
  SystemInfo info;
  info.cpu = {std::nullopt, 8, std::nullopt, 12.5};
  // The order here is total, available, used, percent, whereas the text prints used before
  // available.
  info.memory = {15, 3, 12, 75.0};
  EXPECT_EQ(cpu_block_text(info), "\n物理核心: N/A\n逻辑核心: 8核\n当前频率: N/A\n使用率: 12.5%\n" +
                                      std::string(12, ' '));
  info.cpu.cores = 4;
  info.cpu.freq = 2096.002;
  EXPECT_EQ(cpu_block_text(info),
            "\n物理核心: 4核\n逻辑核心: 8核\n当前频率: 2096.0MHz\n使用率: 12.5%\n" +
                std::string(12, ' '));
  EXPECT_EQ(memory_block_text(info),
            "\n总内存: 15GB\n已使用: 12GB\n可用内存: 3GB\n使用率: 75.0%\n" + std::string(12, ' '));
  // The figures are printed as given: 18 used and 78 free do not add up to 250, and nothing is
  // recalculated. This block ends in 16 spaces, the other two in 12.
  EXPECT_EQ(disk_block_text({"/dev/vda", "/", "ext4", 250, 18, 78, 18.9}),
            "\n/dev/vda (/)\n总空间: 250GB\n已使用: 18GB\n可用空间: 78GB\n使用率: 18.9%\n" +
                std::string(16, ' '));
}

}  // namespace
}  // namespace quillo
