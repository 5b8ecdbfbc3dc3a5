// Kills a process that keeps saving the three data files, at random moments, and checks
// after every kill that each file holds its old or its new content whole, and that a later
// start removes the temporary files left behind once they are old, and only then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "platform/json_file.h"
#include "quarantine/quarantine_system.h"
#include "scan/virus_database.h"
#include "settings/security_settings.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

const Json INDEX_A = Json::array();
const Json INDEX_B = Json::array({Json{{"original_path", "/home/u/Downloads/worm.exe"},
                                       {"quarantine_path", "/x"},
                                       {"threat_info", "匹配病毒模式: worm"},
                                       {"quarantine_time", "2024-05-01 09:03:07"},
                                       {"file_size", 10},
                                       {"restored", false}}});

// The child's endless work: every save replaces one of the files.
// Says on `ready` when its engines are loaded and the saving begins.
[[noreturn]] void keep_saving(const fs::path& data, int ready) {
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);
  SecuritySettings settings(data);
  VirusDatabase db(data);
  if (::write(ready, "r", 1) != 1) _exit(3);
  for (long i = 0;; ++i) {
    (void)settings.set("general", "language", i % 2 ? "en_US" : "zh_CN");
    (void)db.save_database();
    (void)write_json_file(data / "quarantine/quarantine.json", i % 2 ? INDEX_B : INDEX_A);
  }
}

std::string text_of(const fs::path& file) { return testing::read_text(file); }

// The temporary files of interrupted saves below the data folder, sorted.
std::vector<fs::path> temp_files_in(const fs::path& data) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// What a start of the program does to the data files.
void start_engines(const fs::path& data) {
  testing::CaptureFd quiet;
  SecuritySettings settings(data);
  VirusDatabase db(data);
  QuarantineSystem vault(data);
}

TEST(KillHarness, EveryFileIsOldOrNewAfterEachKill) {
  testing::Sandbox box;
  const fs::path data = box / "data";
  std::set<std::string> settings_texts, db_texts, index_texts;
  {
    testing::CaptureFd quiet;
    SecuritySettings settings(data);
    settings_texts.insert(text_of(settings.config_file()));
    (void)settings.set("general", "language", "en_US");
    settings_texts.insert(text_of(settings.config_file()));
    (void)settings.set("general", "language", "zh_CN");
    settings_texts.insert(text_of(settings.config_file()));
    VirusDatabase db(data);
    db_texts.insert(text_of(db.db_file()));
    QuarantineSystem vault(data);
    index_texts.insert(dump_json(INDEX_A));
    index_texts.insert(dump_json(INDEX_B));
    ASSERT_TRUE(write_json_file(data / "quarantine/quarantine.json", INDEX_A));
  }
  std::mt19937 random(20261215);
  // Counted from the moment the child begins saving, so a busy machine does not move the
  // kills before the first save.
  std::uniform_int_distribution<int> delay_us(0, 5000);
  constexpr int KILLS = 200;
  std::string previous = text_of(data / "settings.json");
  int changes = 0;
  std::set<fs::path> temp_names;  // young, so kept by the child's next start
  for (int kill = 0; kill < KILLS; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) keep_saving(data, ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself at kill " << kill;
    EXPECT_TRUE(settings_texts.count(text_of(data / "settings.json"))) << "kill " << kill;
    EXPECT_TRUE(db_texts.count(text_of(data / "virus_db.json"))) << "kill " << kill;
    EXPECT_TRUE(index_texts.count(text_of(data / "quarantine/quarantine.json"))) << "kill " << kill;
    const std::string now = text_of(data / "settings.json");
    changes += now != previous;
    previous = now;
    for (const fs::path& temp : temp_files_in(data)) temp_names.insert(temp);
  }
  // The kills did land while the child was saving, some of them in the middle of a write.
  std::printf("kills=%d settings_changes=%d temporary_files_seen=%zu\n", KILLS, changes,
              temp_names.size());
  EXPECT_GT(changes, KILLS / 10);

  // A start keeps young temporary files: they may be another instance's save in progress.
  box.write("data/.settings.json.tmp-Young1", "another instance's save");
  const std::vector<fs::path> left = temp_files_in(data);
  start_engines(data);
  EXPECT_EQ(temp_files_in(data), left);

  // Once they are older than a save can take, the next start clears them.
  for (const fs::path& temp : left) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 11 * 60;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << temp;
  }
  start_engines(data);
  EXPECT_EQ(temp_files_in(data), std::vector<fs::path>{});
}

}  // namespace
}  // namespace quillo
