// Kills a process in the middle of quarantining or restoring a large file across file
// systems, starts again after every kill, and checks that the file is in exactly one place,
// whole, and listed where it is, with no partial copy left anywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>

#include "platform/file_move.h"
#include "quarantine/quarantine_system.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

constexpr int KILLS = 100;
constexpr std::size_t FILE_BYTES = 4u << 20;

std::string file_content() {
  std::string content(FILE_BYTES, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  return content;
}

// The vault files and partial copies in a folder.
std::vector<fs::path> entries_named(const fs::path& folder, const std::string& part) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().find(part) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class InterruptedMove : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    data = box / "data";
    original = box / "user/Downloads/big.exe";
  }

  void prepare(bool restore) {
    fs::remove_all(data);
    fs::remove_all(box / "user");
    box.write(fs::relative(original, box.path()), content);
    if (restore) {
      testing::CaptureFd quiet;
      set_force_cross_device_moves(simulated);
      QuarantineSystem vault(data);
      ASSERT_TRUE(vault.quarantine_file(original, "t").success);
      set_force_cross_device_moves(false);
    }
  }

  // Runs the move in a child; kills it `delay` after the move begins, unless that is
  // negative. Gives how long the move took when it was not killed.
  std::optional<std::chrono::microseconds> run_child(bool restore,
                                                     std::chrono::microseconds delay) {
    int signals[2];
    if (::pipe(signals) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 1);
      set_force_cross_device_moves(simulated);
      QuarantineSystem vault(data);
      if (::write(signals[1], "r", 1) != 1) _exit(3);
      const OpResult result =
          restore ? vault.restore_file(0) : vault.quarantine_file(original, "t");
      if (::write(signals[1], "d", 1) != 1) _exit(3);
      _exit(result.success ? 0 : 4);
    }
    ::close(signals[1]);
    char byte;
    const bool started = ::read(signals[0], &byte, 1) == 1;
    const auto begun = std::chrono::steady_clock::now();
    if (delay.count() >= 0) {
      ::usleep(static_cast<useconds_t>(delay.count()));
      ::kill(child, SIGKILL);
    }
    const bool done = ::read(signals[0], &byte, 1) == 1;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begun);
    ::close(signals[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!started) return std::nullopt;
    if (delay.count() < 0 && !(done && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      return std::nullopt;
    }
    return took;
  }

  // Starts again and checks where the file is; returns true when it ended in the vault.
  bool check_after_restart(int kill) {
    partial_copies += !entries_named(data / "quarantine", ".part-").empty() ||
                      !entries_named(original.parent_path(), ".part-").empty();
    journals += fs::exists(data / QUARANTINE_PENDING_NAME);
    testing::CaptureFd quiet;
    QuarantineSystem vault(data);
    quiet.finish();
    const QuarantineInfo info = vault.get_quarantine_info();
    std::vector<fs::path> in_vault = entries_named(data / "quarantine", "big.exe");
    const bool at_original = fs::exists(original);
    EXPECT_NE(at_original, !in_vault.empty()) << "kill " << kill;
    EXPECT_LE(in_vault.size(), 1u) << "kill " << kill;
    const fs::path where = at_original ? original : in_vault.empty() ? fs::path() : in_vault[0];
    EXPECT_TRUE(!where.empty() && testing::read_text(where) == content) << "kill " << kill;
    if (at_original) {
      EXPECT_TRUE(info.files.empty() || info.files[0].restored) << "kill " << kill;
    } else {
      EXPECT_EQ(info.files.size(), 1u) << "kill " << kill;
      if (!info.files.empty()) {
        EXPECT_FALSE(info.files[0].restored) << "kill " << kill;
        EXPECT_EQ(info.files[0].quarantine_path, where.string()) << "kill " << kill;
        EXPECT_EQ(info.files[0].file_size, static_cast<std::int64_t>(FILE_BYTES));
      }
    }
    EXPECT_TRUE(entries_named(data / "quarantine", ".part-").empty()) << "kill " << kill;
    EXPECT_TRUE(entries_named(original.parent_path(), ".part-").empty()) << "kill " << kill;
    EXPECT_FALSE(fs::exists(data / QUARANTINE_PENDING_NAME)) << "kill " << kill;
    return !at_original;
  }

  testing::Sandbox box;
  // Every rename acts as across volumes, so the copy is what the kills cut into; the real
  // second volume is tried by the vault's own tests, on a disk where each fsync is slow.
  const bool simulated = true;
  int partial_copies = 0;  // kills that left a partial copy for the restart to remove
  int journals = 0;        // kills that left a begun move for the restart to settle
  fs::path data;
  fs::path original;
  const std::string content = file_content();
};

TEST_P(InterruptedMove, FileIsInOnePlaceWholeAndListedAfterEveryKill) {
  const bool restore = GetParam();
  // How long one whole move takes here, so the kills spread over all of it.
  prepare(restore);
  const std::optional<std::chrono::microseconds> whole =
      run_child(restore, std::chrono::microseconds(-1));
  ASSERT_TRUE(whole);
  EXPECT_EQ(check_after_restart(-1), !restore);

  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> delay(0, whole->count() * 5 / 4);
  int ended_in_vault = 0;
  partial_copies = journals = 0;
  for (int kill = 0; kill < KILLS; ++kill) {
    prepare(restore);
    ASSERT_TRUE(run_child(restore, std::chrono::microseconds(delay(random))).has_value());
    ended_in_vault += check_after_restart(kill);
    if (HasFailure()) break;
  }
  std::printf(
      "%s kills=%d whole_move_us=%ld in_vault=%d at_original=%d partial_copies=%d "
      "journals=%d simulated=%d\n",
      restore ? "restore" : "quarantine", KILLS, static_cast<long>(whole->count()), ended_in_vault,
      KILLS - ended_in_vault, partial_copies, journals, simulated);
}

INSTANTIATE_TEST_SUITE_P(Moves, InterruptedMove, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "restore" : "quarantine"; });

}  // namespace
}  // namespace quillo
