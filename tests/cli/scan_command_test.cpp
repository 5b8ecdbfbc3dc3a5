// The command-line scanner, run in this process on sandboxed folders, and once as its own
// program for its exit status.

#include "cli/scan_command.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "support/archive_maker.h"
#include "support/sandbox.h"
#include "support/tree_snapshot.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

class ScanCommand : public ::testing::Test {
 protected:
  ScanCommand() {
    box.write("data/signatures/test.hdb", md5_hex(testing::eicar()) + ":68:Eicar-Test-Signature\n");
    const std::string zip = testing::make_archive({{"inner/eicar.com", testing::eicar()}}, "zip");
    box.write("files/a/pack.tar.gz", testing::make_archive({{"a.zip", zip}}, "ustar", "gzip"));
    box.write("files/b/eicar.com", testing::eicar());
    box.write("files/b/readme.txt", "clean");
  }
  Outcome run(std::vector<std::string> arguments, bool with_data = true) {
    if (with_data) {
      arguments.insert(arguments.begin(), {"--data-folder", utf8_text(box / "data")});
    }
    Outcome r;
    CaptureFd out(1), err(2);
    r.status = run_scan_command(arguments);
    r.err = err.finish();
    r.out = out.finish();
    return r;
  }
  std::string path(const char* relative) const { return utf8_text(box / relative); }
  Sandbox box;
};

TEST_F(ScanCommand, PrintsEachThreatAndASummaryAndSaysSoInItsStatus) {
  const testing::TreeSnapshot before = testing::tree_snapshot(box / "data");
  const Outcome threats = run({path("files/a"), path("files/b")});
  EXPECT_EQ(threats.status, SCAN_EXIT_THREATS);
  EXPECT_EQ(threats.out.substr(0, threats.out.rfind("用时")),
            path("files/a/pack.tar.gz") +
                ": 已知病毒: Eicar-Test-Signature [压缩包内: a.zip!inner/eicar.com]\n" +
                path("files/b/eicar.com") + ": 已知病毒: Eicar-Test-Signature\n" +
                "扫描完成: 3 个文件，2 个威胁，");
  EXPECT_NE(threats.err.find("✅ 已加载特征文件: test.hdb: 1 条"), std::string::npos) << threats.err;

  const Outcome clean = run({path("files/b/readme.txt")});  // a file as a root is judged
  EXPECT_EQ(clean.status, SCAN_EXIT_CLEAN);
  EXPECT_EQ(clean.out.rfind("扫描完成: 1 个文件，0 个威胁，用时 ", 0), 0u) << clean.out;

  const Outcome closed = run({"--no-archives", path("files/a")});
  EXPECT_EQ(closed.status, SCAN_EXIT_CLEAN);

  // It read the data folder and changed nothing in it.
  EXPECT_EQ(testing::snapshot_changes(before, testing::tree_snapshot(box / "data")), "");
}

TEST_F(ScanCommand, JsonGivesOneObjectPerLine) {
  const Outcome r = run({"--json", path("files/b")});
  EXPECT_EQ(r.status, SCAN_EXIT_THREATS);
  std::vector<Json> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const Result<Json> parsed = parse_json(r.out.substr(start, end - start));
    ASSERT_TRUE(parsed) << r.out;
    lines.push_back(parsed.value());
  }
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0]["path"], path("files/b/eicar.com"));
  EXPECT_EQ(lines[0]["reason"], "已知病毒: Eicar-Test-Signature");
  EXPECT_EQ(lines[1]["files_scanned"], 2);
  EXPECT_EQ(lines[1]["threats"], 1);
  EXPECT_EQ(lines[1]["errors"], 0);
}

// Mistakes end with status 2 and a word on standard error; a missing path does not keep
// the others from being scanned, and a threat among them still decides the status.
TEST_F(ScanCommand, ErrorsAreSaidAndGiveStatusTwo) {
  const Outcome unknown = run({"--fast", path("files")});
  EXPECT_EQ(unknown.status, SCAN_EXIT_ERROR);
  EXPECT_EQ(unknown.err.rfind("quillo-scan: 未知的选项: --fast\n用法: quillo-scan", 0), 0u)
      << unknown.err;
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(run({}).status, SCAN_EXIT_ERROR);

  const Outcome missing = run({path("nowhere"), path("files/b/readme.txt")});
  EXPECT_EQ(missing.status, SCAN_EXIT_ERROR);
  EXPECT_NE(missing.err.find("quillo-scan: " + path("nowhere") + ": 路径不存在"), std::string::npos)
      << missing.err;
  EXPECT_EQ(missing.out.rfind("扫描完成: 1 个文件，0 个威胁", 0), 0u) << missing.out;
  EXPECT_EQ(run({path("nowhere"), path("files/b")}).status, SCAN_EXIT_THREATS);

  // A database that cannot be loaded is said and left as it is.
  box.write("data/virus_db.json", "{\"md5\": [");
  const Outcome broken = run({path("files/b")});
  EXPECT_EQ(broken.status, SCAN_EXIT_ERROR);
  EXPECT_NE(broken.err.find("quillo-scan: 加载病毒库失败: "), std::string::npos) << broken.err;
  EXPECT_EQ(testing::read_text(box / "data/virus_db.json"), "{\"md5\": [");
  // Without --data-folder it reads the home's own.
  EXPECT_NE(run({path("files")}, false).status, SCAN_EXIT_ERROR);
}

#ifdef QUILLO_SCAN_BINARY
TEST_F(ScanCommand, TheProgramExitsWithTheStatus) {
  const std::string command = std::string("\"") + QUILLO_SCAN_BINARY + "\" --data-folder \"" +
                              path("data") + "\" \"" + path("files/b") + "\" >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SCAN_EXIT_THREATS);
}
#endif

}  // namespace
}  // namespace quillo
