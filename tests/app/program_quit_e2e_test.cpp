// The real program on a desktop of its own (a private X server, session bus and tray host):
// the tray's "❌ 退出", the root window's close and SIGTERM end it whatever the console has
// been through, closed to the tray, shown again, or never touched.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/program_process.h"
#include "support/sandbox.h"

namespace {

using quillo::testing::ProgramProcess;
using quillo::testing::Sandbox;

const std::string DONE_LINE = "✅ Quillo安全卫士启动完成";
const std::string CONSOLE_TITLE = "Quillo安全卫士 - 主控制台";

bool installed(const char* program) { return access(program, X_OK) == 0; }

// An X server, a session bus and the tray host, for one test.
class Desktop {
 public:
  explicit Desktop(const Sandbox& box) {
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", box.path().string()}};
    // The server says its display number on the descriptor it is given: 1, a pipe here.
    xvfb_ = std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset",
                                 "-screen", "0", "1280x900x24"},
        env);
    if (!xvfb_->wait_for_output("\n")) return;
    display_ = ":" + xvfb_->lines().at(0);
    bus_address_ = "unix:path=" + (box.path() / "bus").string();
    bus_ = std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                 "--address=" + bus_address_, "--print-address=1"},
        env);
    if (!bus_->wait_for_output("\n")) return;
    env["DISPLAY"] = display_;
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
    tray_ = std::make_unique<ProgramProcess>(std::vector<std::string>{QUILLO_TRAY_HOST}, env);
    ready_ = tray_->wait_for_output("ready\n");
  }
  bool ready() const { return ready_; }
  std::string status() const {
    return (xvfb_ ? xvfb_->err() : "") + (bus_ ? bus_->err() : "") +
           (tray_ ? tray_->out() + tray_->err() : "");
  }
  // What the program needs to find this desktop.
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = {{"QT_QPA_PLATFORM", "xcb"},
                                              {"DISPLAY", display_},
                                              {"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
    // The keyboard library of the X platform hands strndup a name that is not ended by a
    // zero, which is allowed; the strict check of the address sanitizer would stop it.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      std::string options = asan;
      const std::string strict = "strict_string_checks=1";
      if (const std::size_t at = options.find(strict); at != std::string::npos) {
        options.replace(at, strict.size(), "strict_string_checks=0");
      }
      env["ASAN_OPTIONS"] = options;
    }
    return env;
  }
  bool wait_for(const std::string& line) { return tray_->wait_for_output(line + "\n"); }
  // One command to the tray host; true when it gave the expected answer.
  bool command(const std::string& line, const std::string& expected) {
    const std::size_t before = tray_->out().size();
    tray_->send_stdin(line + "\n");
    if (!tray_->wait_for_output("\n", std::chrono::seconds(90), before)) return false;
    const std::string& out = tray_->out();
    return out.substr(before, out.find('\n', before) - before) == expected;
  }

 private:
  std::unique_ptr<ProgramProcess> xvfb_, bus_, tray_;
  std::string display_, bus_address_;
  bool ready_ = false;
};

struct QuitCase {
  const char* name;
  // What the user did before asking the program to end.
  std::vector<std::pair<std::string, std::string>> before;
  // How the end was asked for: a tray host command, or a signal when empty.
  std::string request;
  int signal = 0;
  // Starts in a row: the toolkit visits the windows in an order that changes from run to run,
  // and a cancelled end showed only in some orders.
  int rounds = 3;
};

class ProgramQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(ProgramQuit, EndsTheProcessWhateverTheConsoleWentThrough) {
  for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/dbus-daemon"}) {
    if (!installed(program)) GTEST_SKIP() << program << " is not installed (scripts/setup.sh)";
  }
  const QuitCase& c = GetParam();
  for (int round = 0; round < c.rounds; ++round) {
    SCOPED_TRACE(round);
    Sandbox box;
    Desktop desktop(box);
    ASSERT_TRUE(desktop.ready()) << desktop.status();
    ProgramProcess p(
        {QUILLO_BINARY, box.path() / "home", true, false, false, desktop.environment()});
    ASSERT_TRUE(p.wait_for_output(DONE_LINE + "\n")) << p.out() << p.err();
    ASSERT_TRUE(desktop.wait_for("registered")) << "no tray icon: " << desktop.status();
    ASSERT_TRUE(desktop.command("wait-shown " + CONSOLE_TITLE, "shown")) << desktop.status();
    for (const auto& [command, answer] : c.before) {
      ASSERT_TRUE(desktop.command(command, answer)) << command << ": " << desktop.status();
    }
    if (c.signal != 0) {
      p.signal(c.signal);
    } else {
      ASSERT_TRUE(desktop.command(c.request, "clicked")) << desktop.status();
    }
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)), 0)
        << "still running after the request to end, or ended badly:\n"
        << p.err().substr(p.err().size() > 4000 ? p.err().size() - 4000 : 0);
    EXPECT_EQ(p.err().find("ERROR: AddressSanitizer"), std::string::npos) << p.err();
    EXPECT_EQ(p.err().find("runtime error"), std::string::npos) << p.err();
  }
}

const std::pair<std::string, std::string> CLOSE_CONSOLE = {"close " + CONSOLE_TITLE, "closed"};
const std::pair<std::string, std::string> OPEN_CONSOLE = {"activate", "activated"};
const std::pair<std::string, std::string> CONSOLE_SHOWN = {"wait-shown " + CONSOLE_TITLE, "shown"};
const std::string TRAY_QUIT = "click ❌ 退出";

INSTANTIATE_TEST_SUITE_P(
    States, ProgramQuit,
    ::testing::Values(
        QuitCase{"tray_quit_at_a_fresh_start", {}, TRAY_QUIT},
        QuitCase{"tray_quit_after_the_console_was_closed", {CLOSE_CONSOLE}, TRAY_QUIT, 0, 1},
        QuitCase{"tray_quit_after_the_console_was_closed_and_shown_again",
                 {CLOSE_CONSOLE, OPEN_CONSOLE, CONSOLE_SHOWN},
                 TRAY_QUIT},
        QuitCase{"sigterm_with_the_console_shown_beside_the_tray", {}, "", SIGTERM},
        QuitCase{"sigint_after_the_console_was_closed_and_shown_again",
                 {CLOSE_CONSOLE, OPEN_CONSOLE, CONSOLE_SHOWN},
                 "",
                 SIGINT}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

}  // namespace
