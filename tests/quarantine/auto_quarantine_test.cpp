/*
 * Checks which detected files are moved into the vault by themselves and which stay, with the
 * reason for each. The fixture lays out folders in a sandbox; run() submits candidates and blocks
 * until the callback brings one outcome per file, in the order given. The mover is built from
 * options_ at its first use, so a test sets options beforehand or resets mover_ to have them take
 * effect. Later tests follow state kept between runs: restored files, the saved list of
 * exceptions, and the limits that pause a signature.
 */
#include "quarantine/auto_quarantine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/console.h"
#include "quarantine/quarantine_system.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace quillo {
namespace {

constexpr const char* SIGNATURE = "已知病毒: Test.Known";

// A vault and an automatic mover over a sandbox whose "home" is the user's folder and whose
// "system" is a system folder; the clock is the test's.
class AutoQuarantineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = std::make_unique<QuarantineSystem>(box_ / "home/.quillosecurity");
    options_.user_folders = {box_ / "home", box_ / "stick"};
    // Lies inside home, which is a user folder, so a file there shows that the system folder wins
    // when both apply.
    options_.system_folders = {box_ / "home/system"};
    options_.packaged_files = [this] { return PackagedFiles::read(box_ / "dpkg"); };
    // Reads the real state of the machine, which is why the test of files in use opens, maps and
    // runs real files.
    options_.files_in_use = [] { return FilesInUse::read_now(); };
    options_.now = [this] { return now_; };
    options_.on_paused = [this](const std::string& text) { paused_.push_back(text); };
  }
  // The mover has to go first. Members are destroyed in reverse order, so paused_ would otherwise
  // be gone while a mover whose callback appends to it still exists.
  void TearDown() override { mover_.reset(); }

  AutoQuarantine& mover() {
    if (!mover_) mover_ = std::make_unique<AutoQuarantine>(*vault_, options_);
    return *mover_;
  }

  // Hands the files to the mover and waits for their outcomes.
  std::vector<AutoQuarantineOutcome> run(const std::vector<fs::path>& files,
                                         const std::string& reason = SIGNATURE) {
    std::vector<AutoQuarantineCandidate> found;
    for (const fs::path& file : files) found.push_back({file, reason});
    std::mutex mutex;
    std::condition_variable told;
    std::optional<std::vector<AutoQuarantineOutcome>> outcomes;
    // The callback writes to locals of this function by reference; they stay valid because run()
    // does not return before the outcomes are there.
    mover().submit(std::move(found), [&](std::vector<AutoQuarantineOutcome> got) {
      std::lock_guard lock(mutex);
      outcomes = std::move(got);
      // Told while the mutex is held, so the waiting side cannot return and destroy `told` in the
      // middle of this call.
      told.notify_all();
    });
    // Locked only after submit(), so a callback that comes before submit() returns can take the
    // mutex as well. The condition then holds already and there is no wait.
    std::unique_lock lock(mutex);
    told.wait(lock, [&] { return outcomes.has_value(); });
    return *outcomes;
  }
  AutoQuarantineOutcome run_one(const fs::path& file) { return run({file}).front(); }

  testing::Sandbox box_;
  std::unique_ptr<QuarantineSystem> vault_;
  AutoQuarantineOptions options_;
  std::unique_ptr<AutoQuarantine> mover_;
  TimePoint now_ = std::chrono::system_clock::now();
  std::vector<std::string> paused_;
};

using Kind = AutoQuarantineOutcome::Kind;

TEST_F(AutoQuarantineTest, MovesOnlyTheUsersOwnFilesBelowTheUsersFolders) {
  const fs::path download = box_.write("home/Downloads/dropped.com");
  const fs::path on_stick = box_.write("stick/autorun.com");
  const fs::path elsewhere = box_.write("srv/data.bin");
  const fs::path system = box_.write("home/system/lib/libc.so");
  const fs::path packaged = box_.write("home/.local/bin/tool");
  // The entry "/" must not make everything below it packaged, or the first two files would stay
  // too.
  box_.write("dpkg/tool.list", "/\n" + utf8_text(packaged) + "\n");
  box_.write("dpkg/other.txt", utf8_text(download) + "\n");  // no list: not read

  testing::CaptureFd out;
  const auto outcomes = run({download, on_stick, elsewhere, system, packaged});
  const std::string printed = out.finish();
  const struct {
    fs::path path;
    Kind kind;
    std::string why;
  } expected[] = {{download, Kind::moved, ""},
                  {on_stick, Kind::moved, ""},
                  {elsewhere, Kind::kept, KEPT_OUTSIDE_USER_FOLDERS},
                  {system, Kind::kept, KEPT_SYSTEM_FOLDER},
                  {packaged, Kind::kept, KEPT_PACKAGED}};
  ASSERT_EQ(outcomes.size(), std::size(expected));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(outcomes[i].kind, expected[i].kind);
    EXPECT_EQ(outcomes[i].why, expected[i].why);
    // The outcome has to agree with the disk: only a file reported as moved is gone from its
    // place.
    EXPECT_EQ(fs::exists(expected[i].path), expected[i].kind != Kind::moved);
  }
  EXPECT_NE(printed.find("⚠️ 未自动隔离（位于系统文件夹）: " + utf8_text(system) +
                         " (" + SIGNATURE + ")"),
            std::string::npos)
      << printed;
  EXPECT_EQ(vault_->get_quarantine_info().total_files, 2);

  // Said once per file, however often the file is judged again.
  testing::CaptureFd again;
  // The same mover is used again, since what it has already said is remembered there.
  run({elsewhere});
  EXPECT_EQ(again.finish().find("未自动隔离"), std::string::npos);
}

TEST_F(AutoQuarantineTest, LinkAtTheNameIsNeverFollowed) {
  const fs::path target = box_.write("srv/outside.com");
  const fs::path link = box_ / "home/link.com";
  fs::create_symlink(target, link);
  testing::CaptureFd out;
  const AutoQuarantineOutcome outcome = run_one(link);
  EXPECT_EQ(outcome.kind, Kind::kept);
  // The reason concerns the link itself, which lies in home. Had the link been followed, the file
  // in srv would have been judged instead.
  EXPECT_EQ(outcome.why, KEPT_NOT_REGULAR);
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(AutoQuarantineTest, FilesInUseStayWhereTheyAre) {
  const fs::path written = box_.write("home/log.com");
  const fs::path mapped = box_.write("home/lib.so", std::string(4096, 'x'));
  const fs::path read_only = box_.write("home/read.com");
  // O_CLOEXEC keeps this descriptor out of the child started below, so this process alone holds
  // the file open for writing.
  const int writer = ::open(written.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const int map_fd = ::open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(map_fd, 0);
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, map_fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  ::close(map_fd);  // the mapping alone holds it
  const int reader = ::open(read_only.c_str(), O_RDONLY | O_CLOEXEC);

  // A program that runs from the user's folder.
  const fs::path program = box_ / "home/bin/sleeper";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  pid_t child = 0;
  // Sleeps for 30 s, long enough to be running while the files are judged; the kill afterwards
  // ends it early.
  const char* argv[] = {"sleeper", "30", nullptr};
  ASSERT_EQ(
      ::posix_spawn(&child, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ),
      0);
  // Until the child runs the copy, /proc names the test's own image.
  for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(child) + "/exe") != program;
       ++i) {
    ::usleep(10'000);
  }

  testing::CaptureFd out;
  // The descriptors, the mapping and the child are released only after this returns; released
  // earlier, the files would no longer be in use when they are judged.
  const auto outcomes = run({written, mapped, program, read_only});
  out.finish();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::munmap(map, 4096);
  ::close(writer);
  ::close(reader);
  EXPECT_EQ(outcomes[0].why, file_use_text(FileUse::writing));
  EXPECT_EQ(outcomes[1].why, file_use_text(FileUse::mapped));
  EXPECT_EQ(outcomes[2].why, file_use_text(FileUse::running));
  EXPECT_EQ(outcomes[3].kind, Kind::moved);  // a reader (a scanner, a viewer) does not hold it
  EXPECT_TRUE(fs::exists(written));
  EXPECT_TRUE(fs::exists(mapped));
  EXPECT_TRUE(fs::exists(program));
}

TEST_F(AutoQuarantineTest, AnotherUsersFileAndStartupProgramsStay) {
  const fs::path started = box_.write("home/.local/bin/agent");
  // Set before the first run_one(), which builds the mover.
  options_.startup_programs = [started] { return std::vector<fs::path>{started}; };
  testing::CaptureFd out;
  EXPECT_EQ(run_one(started).why, KEPT_STARTUP_PROGRAM);
  // Comes after the check of startup programs, so that part is tested without root as well.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  const fs::path theirs = box_.write("home/shared/theirs.com");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(run_one(theirs).why, KEPT_OTHER_OWNER);
  EXPECT_TRUE(fs::exists(theirs));
}

TEST_F(AutoQuarantineTest, AFileThatWentAwayIsNoFailure) {
  testing::CaptureFd out;
  const AutoQuarantineOutcome outcome = run_one(box_ / "home/dropped.com.tmp");
  const std::string printed = out.finish();
  // The file was never made. That is an outcome of its own, neither a failure nor a file kept for
  // a reason, and so neither message may appear.
  EXPECT_EQ(outcome.kind, Kind::vanished);
  EXPECT_EQ(printed.find("❌"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("未自动隔离"), std::string::npos) << printed;
}

TEST_F(AutoQuarantineTest, ARestoredFileIsAllowedUntilItChanges) {
  const fs::path file = box_.write("home/false_positive.com", "mine");
  // Links the two: restoring from the vault tells the mover, which then leaves that file alone. It
  // goes through mover(), so the call reaches whichever mover exists at that moment.
  vault_->set_on_restored([this](const fs::path& path) { mover().allow_restored(path); });
  testing::CaptureFd out;
  ASSERT_EQ(run_one(file).kind, Kind::moved);
  ASSERT_TRUE(vault_->restore_file(0).success);
  EXPECT_EQ(run_one(file).why, KEPT_RESTORED);
  EXPECT_TRUE(fs::exists(file));

  // Kept across a restart of the program, in the data folder.
  options_.allowed_file = box_ / "home/.quillosecurity/allowed.json";
  mover_.reset();
  // No list file was set when the first restore was noted, so the new mover knows nothing of it
  // and moves the file again.
  ASSERT_EQ(run_one(file).kind, Kind::moved);
  // Index 1, not 0: the entry restored first still has its place in the vault.
  const OpResult second = vault_->restore_file(1);
  ASSERT_TRUE(second.success) << second.message;
  // The next mover can know of the second restore only from the list file.
  mover_.reset();
  EXPECT_EQ(run_one(file).why, KEPT_RESTORED);

  // Changed since: judged as any other file.
  std::ofstream(file, std::ios::app) << " and more";
  EXPECT_EQ(run_one(file).kind, Kind::moved);
}

// A list of allowed files that cannot be read (not JSON, a FIFO) is said and kept aside, and
// holds nothing up.
TEST_F(AutoQuarantineTest, AnUnreadableAllowedListIsSaidAndHoldsNothingUp) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo);
    const fs::path list =
        box_ / (fifo ? "home/.quillosecurity/fifo.json" : "home/.quillosecurity/bad.json");
    if (fifo) {
      // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
      // plain open would hang the test.
      ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    } else {
      box_.write("home/.quillosecurity/bad.json", "[{");
    }
    options_.allowed_file = list;
    // Makes the next run build a mover that loads this round's list.
    mover_.reset();
    const fs::path file = box_.write(fifo ? "home/a.com" : "home/b.com");
    testing::CaptureFd out;
    EXPECT_EQ(run_one(file).kind, Kind::moved);
    EXPECT_NE(out.finish().find("❌ 加载自动隔离例外列表失败: "), std::string::npos);
  }
}

TEST_F(AutoQuarantineTest, ASignatureThatHitsTooManyFilesStopsMoving) {
  // Both limits are set low so that a few files reach them: the first three files move and the
  // next two stay.
  options_.per_signature_limit = 3;
  options_.total_limit = 5;
  std::vector<fs::path> files;
  for (int i = 0; i < 5; ++i) files.push_back(box_.write("home/f" + std::to_string(i) + ".com"));
  testing::CaptureFd out;
  auto outcomes = run(files);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(outcomes[i].kind, i < 3 ? Kind::moved : Kind::kept) << i;
  EXPECT_EQ(outcomes[4].why, KEPT_PAUSED);
  const std::string warning =
      "⚠️ 特征 Test.Known 命中过多文件，已暂停自动隔离，请检查特征文件";
  EXPECT_EQ(paused_, std::vector<std::string>{warning});

  // Still paused long after; another signature goes on until the whole count is reached.
  now_ += std::chrono::hours(1);
  // Time alone does not lift the pause of a signature.
  EXPECT_EQ(run_one(files[3]).why, KEPT_PAUSED);
  std::vector<fs::path> others;
  for (int i = 0; i < 4; ++i) others.push_back(box_.write("home/g" + std::to_string(i) + ".com"));
  // The part in brackets is not part of the signature, so all four count under "other".
  outcomes = run(others, "匹配YARA规则: other [压缩包内: a.com]");
  EXPECT_EQ(outcomes[0].kind, Kind::moved);
  EXPECT_EQ(outcomes[1].kind, Kind::moved);
  // With the three moves of an hour ago this is the sixth, above the total of 5, so those no
  // longer count. The next file is the fourth for a signature whose limit is 3.
  EXPECT_EQ(outcomes[2].kind, Kind::moved);
  EXPECT_EQ(outcomes[3].why, KEPT_PAUSED);
  const std::string printed = out.finish();
  EXPECT_EQ(printed.find(warning), printed.rfind(warning)) << "said once";

  // Changed signatures may move files again.
  mover().resume_signatures();
  // The same file was refused twice before; now it moves with the same mover and the same clock,
  // so the call alone lifted the pause.
  EXPECT_EQ(run_one(files[3]).kind, Kind::moved);
}

TEST(SignatureOf, NamesTheSignatureWithoutTheMember) {
  EXPECT_EQ(signature_of("已知病毒: Eicar [压缩包内: a/b.com]"), "Eicar");
  EXPECT_EQ(signature_of("匹配YARA规则: any_file"), "any_file");
  // This text has ": " inside its parentheses and is returned whole. Cutting at the first ": "
  // would leave only "d41d8cd9)".
  EXPECT_EQ(signature_of("已知病毒 (MD5: d41d8cd9)"), "已知病毒 (MD5: d41d8cd9)");
}

}  // namespace
}  // namespace quillo
