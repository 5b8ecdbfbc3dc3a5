// The logs of the data folder on a disk that is really full, as the program wires them (every
// "❌" console line copied into system.log): each log says its failure once, however many
// lines fail, and once more with the count of what it could not write when it has room again.

#include <gtest/gtest.h>

#include <string>

#include "fault/tiny_volume.h"
#include "logs_help/program_logs.h"
#include "platform/console.h"
#include "protection/realtime_protection.h"
#include "scan/virus_database.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::read_text;
using testing::Sandbox;
using testing::TinyVolume;
namespace fs = std::filesystem;

const TimePoint MOMENT = TimePoint(std::chrono::seconds(1714554187));
constexpr int ALERTS = 20;
constexpr int SCANS = 3;

std::string alert_line(const fs::path& file) {
  return "⚠️ 实时防护警报: " + file.string() + " - 匹配病毒模式: worm\n";
}

TEST(FullDiskLogs, EachLogSaysItsFailureOnceAndAgainWithTheCountWhenItHasRoom) {
  Sandbox box;
  TinyVolume volume(box / "vol", 64);
  if (!volume.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << volume.why_not()
                 << "; needs CAP_SYS_ADMIN): the full disk is not tried";
  }
  const fs::path data = volume / "home/.quillosecurity";
  fs::create_directories(data);
  CaptureFd quiet;
  VirusDatabase db(box / "db");
  quiet.finish();
  RealTimeProtectionOptions options;
  options.data_folder = data;
  options.now = [] { return MOMENT; };
  RealTimeProtection protection(db, options);
  auto logs = std::make_shared<ProgramLogs>(data, [] { return MOMENT; });
  logs->configure(true, LogLevel::info);
  set_console_observer([logs](std::string_view line) { logs->note_console_line(line); });
  const ScanSummary scan{"快速扫描", {"/var/tmp"}, {}, false};
  const auto worm = [&](int i) { return box / ("Downloads/worm_" + std::to_string(i) + ".exe"); };

  ASSERT_EQ(volume.fill(), 0u);
  CaptureFd full;
  for (int i = 0; i < ALERTS; ++i) protection.trigger_alert(worm(i), "匹配病毒模式: worm");
  for (int i = 0; i < SCANS; ++i) logs->log_scan(scan);
  std::string expected = alert_line(worm(0)) + "❌ 触发警报失败: No space left on device\n" +
                         "❌ 写入日志失败: system.log: No space left on device\n";
  for (int i = 1; i < ALERTS; ++i) expected += alert_line(worm(i));
  expected += "❌ 写入日志失败: scan.log: No space left on device\n";
  EXPECT_EQ(full.finish(), expected);

  volume.drain();
  CaptureFd room;
  protection.trigger_alert(worm(ALERTS), "匹配病毒模式: worm");
  logs->log_scan(scan);
  logs->log_system(LogLevel::info, "程序退出");
  set_console_observer({});
  // system.log missed the copies of the two "❌" lines that it could not take either.
  EXPECT_EQ(room.finish(),
            alert_line(worm(ALERTS)) + "✅ 警报日志已恢复写入，期间未写入 " +
                std::to_string(ALERTS) + " 条\n✅ 日志已恢复写入: scan.log，期间未写入 " +
                std::to_string(SCANS) + " 条\n✅ 日志已恢复写入: system.log，期间未写入 2 条\n");
  EXPECT_NE(read_text(data / "protection.log").find("worm_20.exe"), std::string::npos);
  EXPECT_EQ(read_text(data / "scan.log"), logs->scan_line(scan));
  EXPECT_EQ(read_text(data / "system.log"), logs->system_line(LogLevel::info, "程序退出"));
}

}  // namespace
}  // namespace quillo
