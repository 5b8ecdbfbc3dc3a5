// The daily cleanup of the real program on system-like folders: /var/log and /var/tmp are
// volumes of the test's own whose files came long ago, /tmp an empty tmpfs, all in a mount
// namespace of the test's own (skipped where the machine does not allow one).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "platform/json_file.h"
#include "scan/digest_table.h"
#include "support/portable.h"
#include "support/private_mounts.h"
#include "support/program_process.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using quillo::Json;
using quillo::testing::Cover;
using quillo::testing::PrivateMounts;
using quillo::testing::ProgramProcess;
using quillo::testing::read_text;
using quillo::testing::Sandbox;

constexpr std::int64_t DAY = 86400;

// A time zone in which 12:00, when the daily cleanup is due, comes `ahead` seconds from now.
std::string zone_with_noon_in(std::int64_t ahead) {
  const std::int64_t due = static_cast<std::int64_t>(std::time(nullptr)) + ahead;
  std::int64_t offset = (12 * 3600 - due % DAY + DAY) % DAY;  // local time minus UTC
  if (offset > 12 * 3600) offset -= DAY;
  // POSIX spells the offset the other way round: UTC minus local time.
  const std::int64_t west = -offset;
  const std::int64_t size = west < 0 ? -west : west;
  char text[32];
  std::snprintf(text, sizeof text, "QLO%c%02lld:%02lld:%02lld", west < 0 ? '-' : '+',
                static_cast<long long>(size / 3600), static_cast<long long>(size / 60 % 60),
                static_cast<long long>(size % 60));
  return text;
}

// The lines of cleanup.log by category.
std::map<std::string, Json> cleanup_lines(const fs::path& log) {
  std::map<std::string, Json> lines;
  const std::string text = read_text(log);
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const auto parsed = quillo::parse_json(text.substr(at, end - at));
    if (parsed && parsed.value().is_object()) {
      lines[parsed.value().value("category", "")] = parsed.value();
    }
  }
  return lines;
}

// The paths a line names as removed, with their sizes.
std::map<std::string, std::int64_t> removed_of(const Json& line) {
  std::map<std::string, std::int64_t> removed;
  if (!line.contains("removed")) return removed;
  for (const Json& file : line["removed"]) {
    removed[file.value("path_bytes", file.value("path", ""))] = file.value("bytes", -1);
  }
  return removed;
}

std::string hex_of(const std::string& bytes) {
  return quillo::hex_of_digest(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(CleanupProgram, TheDailyRunKeepsFilesInUseNewFilesAndTheSystemsRecordsAndListsTheRest) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount volumes over /var/log and /var/tmp";
  Sandbox box;
  const std::int64_t long_ago = static_cast<std::int64_t>(std::time(nullptr)) - 30 * DAY;
  const std::string odd_name = std::string("old-\xff\xfe.tmp");
  struct Case {
    const char* file;  // below /var/log or /var/tmp
    bool kept;
  };
  const Case cases[] = {
      {"var_log/syslog", true},          {"var_log/syslog.1", false},
      {"var_log/kern.log.2.gz", false},  {"var_log/wtmp", true},
      {"var_log/btmp.1", true},          {"var_log/lastlog", true},
      {"var_log/faillog", true},         {"var_log/journal/4f2e/system.journal", true},
      {"var_log/apt/history.log", true}, {"var_log/apt/history.log.1.gz", true},
      {"var_log/dpkg.log.1", true},      {"var_tmp/old.tmp", false},
      {"var_tmp/held.tmp", true},
  };
  for (const Case& c : cases) box.write(c.file, "12345");
  box.write("var_tmp/" + odd_name, "123");
  for (const char* volume : {"var_log", "var_tmp"}) {
    const std::string why = quillo::testing::make_aged_volume(box / (std::string(volume) + ".img"),
                                                              box / volume, long_ago);
    if (!why.empty()) GTEST_SKIP() << "no volume of old files: " << why;
  }
  const PrivateMounts mounts(std::vector<Cover>{
      {"/var/log", box / "var_log.img"}, {"/var/tmp", box / "var_tmp.img"}, {"/tmp"}});
  if (!mounts.ready()) GTEST_SKIP() << "no private mounts here: " << mounts.why_not();

  // Unpacked a moment ago with the times of the archive, as tar -x leaves them.
  const fs::path extracted = "/tmp/setup/extracted.dll";
  fs::create_directories(extracted.parent_path());
  {
    std::FILE* out = std::fopen(extracted.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
  }
  ASSERT_TRUE(quillo::testing::set_file_times(extracted, long_ago, long_ago));
  // Held open by a running program: this test.
  const int held = ::open("/var/tmp/held.tmp", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  const fs::path home = box.make_folder("home");
  box.write(
      "home/.quillosecurity/settings.json",
      R"({"cleanup": {"auto_clean_logs": true}, "protection": {"realtime_protection": false},)"
      R"( "scan": {"scan_schedule": "never"}})");
  Json state = Json::object();
  state["settled_until"] = static_cast<std::int64_t>(std::time(nullptr));
  state["last_scan"] = "";
  box.write("home/.quillosecurity/auto_clean_schedule.json", state.dump(2));

  ProgramProcess program(
      {QUILLO_BINARY, home, true, false, false, {{"TZ", zone_with_noon_in(40)}}});
  // Due within a minute; or, when the start took longer than that, two minutes after it.
  ASSERT_TRUE(program.wait_for_output("🧹 自动清理完成: ", std::chrono::seconds(300)))
      << program.out() << program.err();
  ASSERT_TRUE(program.wait_for_output("\n", std::chrono::seconds(5)));

  for (const Case& c : cases) {
    const fs::path path =
        fs::path(c.file).begin()->string() == "var_log"
            ? fs::path("/var/log") / fs::path(c.file).lexically_relative("var_log")
            : fs::path("/var/tmp") / fs::path(c.file).lexically_relative("var_tmp");
    EXPECT_EQ(fs::exists(path), c.kept) << path;
  }
  EXPECT_FALSE(fs::exists("/var/tmp/" + odd_name));
  EXPECT_TRUE(fs::exists(extracted));

  const auto lines = cleanup_lines(home / ".quillosecurity/cleanup.log");
  ASSERT_TRUE(lines.count("temp_files") && lines.count("log_files"))
      << read_text(home / ".quillosecurity/cleanup.log");
  const Json& temp = lines.at("temp_files");
  EXPECT_EQ(temp.value("in_use", 0), 1) << temp.dump();
  EXPECT_EQ(temp.value("failures", -1), 0) << temp.dump();
  EXPECT_EQ(removed_of(temp), (std::map<std::string, std::int64_t>{
                                  {"/var/tmp/old.tmp", 5}, {hex_of("/var/tmp/" + odd_name), 3}}));
  EXPECT_EQ(removed_of(lines.at("log_files")),
            (std::map<std::string, std::int64_t>{{"/var/log/kern.log.2.gz", 5},
                                                 {"/var/log/syslog.1", 5}}));
  EXPECT_EQ(program.out().find("❌"), std::string::npos) << program.out();

  ::close(held);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 0) << program.err();
}

}  // namespace
