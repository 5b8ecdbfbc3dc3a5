// The command-line scanner, run in this process on sandboxed folders, and once as its own
// program for its exit status.

#include "cli/scan_command.h"

#include <cstdlib>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "scan/digest_table.h"
#include "scan/yara_rules.h"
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
  EXPECT_EQ(lines[1]["partly_read"], 0);
  EXPECT_EQ(lines[1]["errors"], 0);
}

// A file whose content goes unjudged says so, once, as a line of its own and in the summary;
// a script may leave the name patterns and path words out.
TEST_F(ScanCommand, WhatIsNotJudgedWholeIsSaidAndHeuristicsMayBeLeftOut) {
  box.write("files/c/a.cpio", testing::make_archive({{"eicar.com", testing::eicar()}}, "cpio"));
  box.write("files/c/trojan.exe", "harmless bytes");  // a name the default patterns flag
  const Outcome text = run({path("files/c")});
  EXPECT_EQ(text.status, SCAN_EXIT_THREATS);
  EXPECT_NE(
      text.out.find("未完整检查: " + path("files/c/a.cpio") + " (cpio 格式未打开，未检查其成员)\n"),
      std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("扫描完成: 2 个文件，1 个威胁，1 个文件未完整检查，用时 "),
            std::string::npos)
      << text.out;

  const Outcome json = run({"--json", "--signatures-only", path("files/c")});
  EXPECT_EQ(json.status, SCAN_EXIT_CLEAN) << json.out;
  const std::size_t cut = json.out.find('\n');
  ASSERT_NE(cut, std::string::npos) << json.out;
  const Result<Json> unread = parse_json(json.out.substr(0, cut));
  ASSERT_TRUE(unread) << json.out;
  EXPECT_EQ(unread.value()["path"], path("files/c/a.cpio"));
  EXPECT_EQ(unread.value()["unread"], "cpio 格式未打开，未检查其成员");
  const Result<Json> summary = parse_json(json.out.substr(cut + 1));
  ASSERT_TRUE(summary) << json.out;
  EXPECT_EQ(summary.value()["threats"], 0);
  EXPECT_EQ(summary.value()["partly_read"], 1);
}

// Past the 64 MiB that once bounded every content step: a scan digests a file of any size
// for the lists, and its rules read files up to 256 MiB.
TEST_F(ScanCommand, LargeFilesAreJudgedByTheListsAndTheRules) {
  const std::string padding(70 << 20, '\0');
  const std::string listed = testing::eicar() + padding;
  box.write("data/signatures/test.hdb",
            md5_hex(listed) + ":" + std::to_string(listed.size()) + ":Big-Listed\n");
  box.write("files/big/listed.bin", listed);
  if (yara_available()) {
    box.write("data/signatures/eicar.yar",
              "rule EICAR_Test { strings: $e = \"EICAR-STANDARD-ANTIVIRUS-TEST-FILE\" "
              "condition: $e }\n");
    box.write("files/big/ruled.bin", padding + testing::eicar());
  }
  const Outcome r = run({path("files/big")});
  EXPECT_NE(r.out.find(path("files/big/listed.bin") + ": 已知病毒: Big-Listed\n"),
            std::string::npos)
      << r.out;
  if (yara_available()) {
    EXPECT_NE(r.out.find(path("files/big/ruled.bin") + ": 匹配YARA规则: EICAR_Test\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(r.out.find("未完整检查"), std::string::npos) << r.out;
}

// A threat's line says what it rests on: the author of a rule in the text, and in JSON the
// kind, the signature, its file, every matching rule, the metadata, the string's offset and
// the archive member.
TEST_F(ScanCommand, ThreatsSayWhatTheyRestOn) {
  if (!yara_available()) GTEST_SKIP() << "this build has no libyara";
  box.write("data/signatures/marks.yar",
            "rule First { meta: author = \"Q. Tester\" reference = \"https://example.org/r\" "
            "strings: $m = \"QUILLO-CLI-MARK\" condition: $m }\n"
            "rule Second { strings: $s = \"CLI-MARK\" condition: $s }\n");
  box.write("files/d/zipped.zip",
            testing::make_archive({{"in/marked.txt", "..QUILLO-CLI-MARK.."}}, "zip"));
  const Outcome text = run({path("files/d")});
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
            path("files/d/zipped.zip") +
                ": 匹配YARA规则: First [压缩包内: in/marked.txt] (作者: Q. Tester)")
      << text.out;
  const Outcome json = run({"--json", path("files/d")});
  const Result<Json> line = parse_json(json.out.substr(0, json.out.find('\n')));
  ASSERT_TRUE(line) << json.out;
  const Json& j = line.value();
  EXPECT_EQ(j.at("kind"), "yara");
  EXPECT_EQ(j.at("signature"), "First");
  EXPECT_EQ(j.at("source"), "marks.yar");
  EXPECT_EQ(j.at("rules"), Json::array({"First", "Second"}));
  EXPECT_EQ(j.at("meta").at("author"), "Q. Tester");
  EXPECT_EQ(j.at("meta").at("reference"), "https://example.org/r");
  EXPECT_EQ(j.at("member"), "in/marked.txt");
  EXPECT_EQ(j.at("string"), "$m");
  EXPECT_EQ(j.at("offset"), 2);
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

// Lines of standard output, in any order: files are judged on several threads.
std::multiset<std::string> lines_of(const std::string& out) {
  std::multiset<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.insert(out.substr(start, end - start));
  }
  return lines;
}

// An option that takes a value says so when the value is missing, in both of its forms.
TEST_F(ScanCommand, AnOptionWithoutItsValueSaysWhatItNeeds) {
  const struct {
    std::vector<std::string> arguments;
    std::string said;
  } cases[] = {
      {{path("files"), "--data-folder"}, "--data-folder"},
      {{path("files"), "--data-folder="}, "--data-folder"},
      {{path("files"), "--threads"}, "--threads"},
      {{"--threads=", path("files")}, "--threads"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.arguments);
    EXPECT_EQ(r.status, SCAN_EXIT_ERROR);
    EXPECT_EQ(r.err.rfind("quillo-scan: 选项 " + c.said + " 需要一个值\n用法: quillo-scan", 0), 0u)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Both forms still give their values.
  EXPECT_EQ(run({"--threads=2", "--data-folder=" + path("data"), path("files/b")}).status,
            SCAN_EXIT_THREATS);
}

// The member names of a zip from Chinese Windows (GBK, no UTF-8 flag) and of one that says
// UTF-8 come out as Chinese text in the JSON lines.
TEST_F(ScanCommand, ChineseMemberNamesReachTheJsonLines) {
  box.write("files/zips/gbk.zip",
            testing::stored_zip({{"deep/\xD6\xD0\xCE\xC4\xC3\xFB.com", testing::eicar()}}, false));
  box.write("files/zips/utf8.zip",
            testing::stored_zip({{"deep/中文名.com", testing::eicar()}}, true));
  const Outcome r = run({"--json", path("files/zips")});
  std::set<std::string> reasons;
  for (const std::string& line : lines_of(r.out)) {
    const Result<Json> parsed = parse_json(line);
    ASSERT_TRUE(parsed) << line;
    if (parsed.value().contains("reason")) reasons.insert(parsed.value()["reason"]);
  }
  EXPECT_EQ(reasons,
            (std::set<std::string>{"已知病毒: Eicar-Test-Signature [压缩包内: deep/中文名.com]"}));
  EXPECT_EQ(r.status, SCAN_EXIT_THREATS);
}

#ifndef _WIN32
// Names that a Linux folder may hold and a terminal would obey: shown as `ls -b` shows them.
// In JSON a name that is not UTF-8 keeps its bytes beside the readable text.
TEST_F(ScanCommand, NamesCannotSteerTheTerminalAndStayRecoverableInJson) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"red\033[31m.com", "red\\033[31m.com"},
      {"two\nlines.com", "two\\nlines.com"},
      {"tab\tand\\.com", "tab\\tand\\\\.com"},
      {"bell\a\x7f.com", "bell\\007\\177.com"},
      {"csi\xC2\x9B"
       "2J.com",
       "csi\\302\\2332J.com"},
      {"gbk\xD6\xD0.com", "gbk\\326\\320.com"},
      {"中文.com", "中文.com"},
  };
  std::multiset<std::string> expected;
  for (const auto& c : cases) {
    box.write(fs::path("files/names") / c.name, testing::eicar());
    expected.insert(path("files/names") + "/" + c.shown + ": 已知病毒: Eicar-Test-Signature");
  }
  const Outcome text = run({path("files/names")});
  std::multiset<std::string> lines = lines_of(text.out);
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("扫描完成: "); });
  EXPECT_EQ(lines, expected) << text.out;

  const Outcome json = run({"--json", path("files/names")});
  std::map<std::string, Json> by_path;
  for (const std::string& line : lines_of(json.out)) {
    const Result<Json> parsed = parse_json(line);
    ASSERT_TRUE(parsed) << line;
    if (parsed.value().contains("path")) by_path[parsed.value()["path"]] = parsed.value();
  }
  const std::string gbk = path("files/names") + "/gbk\xD6\xD0.com";
  const Json& not_utf8 = by_path[path("files/names") + "/gbk\uFFFD\uFFFD.com"];
  EXPECT_EQ(not_utf8.value("path_bytes", ""),
            hex_of_digest(reinterpret_cast<const std::uint8_t*>(gbk.data()), gbk.size()));
  EXPECT_FALSE(by_path[path("files/names") + "/red\033[31m.com"].contains("path_bytes"));
  EXPECT_EQ(by_path.size(), std::size(cases));
}

// A link loop given to scan is said as a loop, not as a missing path.
TEST_F(ScanCommand, ALinkLoopIsSaidAsOne) {
  box.make_folder("files/loop");
  fs::create_symlink("b", box / "files/loop/a");
  fs::create_symlink("a", box / "files/loop/b");
  const Outcome r = run({path("files/loop/a"), path("files/b/readme.txt")});
  EXPECT_EQ(r.status, SCAN_EXIT_ERROR);
  EXPECT_NE(r.err.find("quillo-scan: " + path("files/loop/a") + ": 符号链接循环\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.rfind("扫描完成: 1 个文件，0 个威胁", 0), 0u) << r.out;
}
#endif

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
