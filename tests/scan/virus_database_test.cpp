/*
 * Checks a virus database built on a throwaway data folder, first how its JSON file is loaded,
 * replaced or written, then which verdict its digests, patterns and path words give a file. Each
 * test writes the JSON before constructing the database, because the constructor reads it, and
 * captures the console around the step whose messages matter. Verdicts compare both the threat
 * flag and the exact text, so a case also shows which rule decided. The order they pin down is
 * known digest, then name pattern, then path word. The table of verdicts shares one default
 * database per suite, while the other tests build their own.
 */
#include "scan/virus_database.h"

#include <algorithm>
#include <ostream>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/verdict_print.h"

namespace quillo {

namespace {

using testing::CaptureFd;
using testing::read_text;
using testing::Sandbox;
namespace fs = std::filesystem;

// The exact text of a freshly written file, with two-space indentation and no newline after the
// last brace. A change to the default patterns or to the JSON layout has to be made here too.
const char* const DEFAULT_DB =
    "{\n"
    "  \"md5\": [],\n"
    "  \"sha256\": [],\n"
    "  \"patterns\": [\n"
    "    \"malware\",\n"
    "    \"trojan\",\n"
    "    \"virus\",\n"
    "    \"worm\",\n"
    "    \"spyware\",\n"
    "    \"ransomware\",\n"
    "    \"keylogger\",\n"
    "    \"backdoor\"\n"
    "  ]\n"
    "}";

class VirusDatabaseLoad : public ::testing::Test {
 protected:
  fs::path data() const { return box / ".quillosecurity"; }
  fs::path db_file() const { return data() / "virus_db.json"; }
  // The part of the name after the dash is not fixed, so copies are recognised by prefix: rfind
  // with position 0 can match only at the start. Iterating throws if the data folder does not
  // exist, so call this after a database has been built.
  std::vector<fs::path> corrupt_copies() const {
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(data())) {
      if (e.path().filename().string().rfind("virus_db.json.corrupt-", 0) == 0) {
        copies.push_back(e.path());
      }
    }
    return copies;
  }
  Sandbox box;
};

TEST_F(VirusDatabaseLoad, FirstStartWritesTheDefaultFileAndALaterStartLeavesIt) {
  CaptureFd out;
  { VirusDatabase db(data()); }
  EXPECT_EQ(testing::read_lf_text(db_file()), DEFAULT_DB);
  // A second write of the same defaults would leave the text unchanged, so the entry's id is
  // compared instead.
  const Result<EntryInfo> before = entry_info(db_file(), false);
  ASSERT_TRUE(before) << before.error();
  VirusDatabase again(data());
  const Result<EntryInfo> after = entry_info(db_file(), false);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(before.value().id, after.value().id);
  EXPECT_EQ(again.signatures().patterns, VirusDatabase::default_patterns());
  EXPECT_EQ(out.finish(), "");
}

// Missing "md5" and "sha256" members count as empty lists, not as a broken file. The unknown
// member "other" must survive, which the comparison of the whole text checks.
TEST_F(VirusDatabaseLoad, FileWithOnlyPatternsLoadsAndIsNotRewritten) {
  const std::string text = "{\"patterns\": [\"evil\", \"bad[0-9]\"], \"other\": 1}";
  box.write(".quillosecurity/virus_db.json", text);
  VirusDatabase db(data());
  EXPECT_TRUE(db.signatures().md5.empty());
  EXPECT_TRUE(db.signatures().sha256.empty());
  EXPECT_EQ(db.signatures().patterns, (std::vector<std::string>{"evil", "bad[0-9]"}));
  EXPECT_EQ(read_text(db_file()), text);
}

struct BrokenFile {
  // Becomes part of the test's name, so GoogleTest accepts only letters, digits and underscores
  // here, and no duplicates.
  const char* name;
  std::string content;
  std::vector<std::string> md5_kept;  // members taken over before the failure stay
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class VirusDatabaseBroken : public VirusDatabaseLoad,
                            public ::testing::WithParamInterface<BrokenFile> {};

TEST_P(VirusDatabaseBroken, IsCopiedAsideAndReplacedByTheDefault) {
  box.write(".quillosecurity/virus_db.json", GetParam().content);
  CaptureFd out;
  VirusDatabase db(data());
  const std::string lines = out.finish();
  EXPECT_EQ(lines.rfind("❌ 加载病毒库失败: ", 0), 0u) << lines;
  const auto copies = corrupt_copies();
  ASSERT_EQ(copies.size(), 1u);
  // The copy has to hold the original bytes, so that nothing the user wrote is lost when the file
  // is replaced.
  EXPECT_EQ(read_text(copies[0]), GetParam().content);
  EXPECT_NE(lines.find(copies[0].string()), std::string::npos) << lines;
  // Holds for "pattern_not_text" as well: from ["a", 3] the valid "a" is not kept, and the full
  // default list stands.
  EXPECT_EQ(db.signatures().patterns, VirusDatabase::default_patterns());
  EXPECT_EQ(db.signatures().md5.texts(), GetParam().md5_kept);
  // DEFAULT_DB has an empty md5 list, so it is the expected text only where no digest was taken
  // over.
  if (GetParam().md5_kept.empty()) {
    EXPECT_EQ(testing::read_lf_text(db_file()), DEFAULT_DB);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, VirusDatabaseBroken,
    ::testing::Values(BrokenFile{"json_array", "[1, 2]", {}},
                      BrokenFile{"not_json", "{\"md5\": [", {}}, BrokenFile{"empty", "", {}},
                      BrokenFile{"not_utf8", "{\"patterns\": [\"\xff\"]}", {}},
                      BrokenFile{"too_deep", std::string(100, '[') + std::string(100, ']'), {}},
                      BrokenFile{"md5_not_array", "{\"md5\": \"abc\"}", {}},
                      BrokenFile{"pattern_not_text", "{\"patterns\": [\"a\", 3]}", {}},
                      BrokenFile{
                          "sha256_bad_after_md5",
                          "{\"md5\": [\"0123456789abcdef0123456789abcdef\"], \"sha256\": {}}",
                          {"0123456789abcdef0123456789abcdef"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A regular file sits where the folder should be, so nothing can be created beneath it. The failed
// save is reported but does not stop construction, and the blocking file stays as it was.
TEST_F(VirusDatabaseLoad, UnwritableDataFolderKeepsTheDefaultsInMemory) {
  box.write(".quillosecurity", "a file where the folder should be");
  CaptureFd out;
  VirusDatabase db(data());
  EXPECT_EQ(out.finish().rfind("❌ 保存病毒库失败: ", 0), 0u);
  EXPECT_EQ(db.signatures().patterns, VirusDatabase::default_patterns());
  EXPECT_EQ(read_text(box / ".quillosecurity"), "a file where the folder should be");
}

// Verdicts on files made in the sandbox, with Linux paths.
struct VerdictCase {
  const char* name;
  const char* file;  // relative to the sandbox; made unless it starts with "missing"
  CheckVerdict expected;
};

// GoogleTest runs the table as suite "Table/Verdict" and the TEST_F below as "Verdict", so set-up
// and tear-down happen once for each and the pointers are assigned anew. A TEST_F on this class
// must not call GetParam().
class Verdict : public ::testing::TestWithParam<VerdictCase> {
 protected:
  static void SetUpTestSuite() {
    box_ = new Sandbox;
    CaptureFd quiet;
    db_ = new VirusDatabase(*box_ / "data");
  }
  static void TearDownTestSuite() {
    // The database works on a folder inside the sandbox, so it goes first.
    delete db_;
    delete box_;
  }
  static Sandbox* box_;
  static VirusDatabase* db_;
};
Sandbox* Verdict::box_ = nullptr;
VirusDatabase* Verdict::db_ = nullptr;

// The default database lists no digests, so the shared content never decides a verdict; only the
// name and path do. The full path is passed in, so rows expecting 安全 also need a sandbox path free
// of path words.
TEST_P(Verdict, FollowsTheOrderOfSignatures) {
  const std::string file = GetParam().file;
  const fs::path path = *box_ / utf8_path(file);
  if (file.rfind("missing", 0) != 0) box_->write(utf8_path(file), "content");
  CaptureFd out;
  EXPECT_EQ(db_->check_file(path), GetParam().expected);
  EXPECT_EQ(out.finish(), "");
}

// Patterns look at the file name alone, and only for suspicious extensions; path words match
// anywhere in the path, in any case. Thus "work/attempt.txt" is flagged for the "temp" inside
// "attempt", "Temp/worm.exe" fits both rules and reports the pattern, and "docs/trojan.txt" passes
// because .txt rules the pattern out.
INSTANTIATE_TEST_SUITE_P(
    Table, Verdict,
    ::testing::Values(
        VerdictCase{"plain_document", "Users/a/Documents/report.txt", {false, "安全"}},
        VerdictCase{
            "temp_folder", "Users/a/AppData/Local/Temp/notes.txt", {true, "可疑路径: temp"}},
        VerdictCase{"word_inside_a_name", "work/attempt.txt", {true, "可疑路径: temp"}},
        VerdictCase{"tmp_word", "var/tmp/cache.db", {true, "可疑路径: temp"}},
        VerdictCase{"pattern_any_case", "tools/TrojanKiller.EXE", {true, "匹配病毒模式: trojan"}},
        VerdictCase{"pattern_inside_a_word", "antivirus.exe", {true, "匹配病毒模式: virus"}},
        VerdictCase{
            "system_after_patterns", "Windows/System32/notepad.exe", {true, "可疑路径: system"}},
        VerdictCase{"pattern_before_path_word", "Temp/worm.exe", {true, "匹配病毒模式: worm"}},
        VerdictCase{"pattern_only_for_suspicious_extensions", "docs/trojan.txt", {false, "安全"}},
        VerdictCase{"json_is_not_js", "script.json", {false, "安全"}},
        VerdictCase{"dot_name_has_no_extension", "cfg/.bat", {false, "安全"}},
        VerdictCase{"only_dots_before_the_last", "cfg/..exe", {false, "安全"}},
        VerdictCase{"pattern_in_folder_not_name", "virus_samples/clean.exe", {false, "安全"}},
        VerdictCase{"startup", "Start Menu/Startup/run.txt", {true, "可疑路径: startup"}},
        VerdictCase{"autostart", "config/AutoStart/x.desktop", {true, "可疑路径: startup"}},
        VerdictCase{"chinese_word", "开机启动/a.txt", {true, "可疑路径: startup"}},
        VerdictCase{"syswow64", "Windows/SysWOW64/a.dll", {true, "可疑路径: system"}},
        VerdictCase{"missing_file", "missing/file.exe", {false, "文件不存在"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's own executable and autostart entry lie where path words and patterns would
// flag them; the rules' own files are safe, and only they.
TEST_F(Verdict, OwnFilesAreNeverReported) {
  const fs::path entry = box_->write("config/autostart/QuilloSecurityGuard.desktop", "x");
  const fs::path program = box_->write("Temp/virus_tool/quillo_trojan.exe", "x");
  const fs::path other = box_->write("config/autostart/other.desktop", "x");
  VerdictRules rules;
  rules.own_files = PathExclusions({utf8_text(entry), utf8_text(program)});
  const auto check = [&](const fs::path& path) {
    return db_->check_file_at(CURRENT_FOLDER, path.c_str(), path, rules);
  };
  CaptureFd out;
  EXPECT_EQ(check(entry), (CheckVerdict{false, "安全"}));
  EXPECT_EQ(check(program), (CheckVerdict{false, "安全"}));
  // Lies in the same folder as the exempt entry, so the exemption covers the listed file and not
  // its neighbours.
  EXPECT_EQ(check(other), (CheckVerdict{true, "可疑路径: startup"}));
  // Without the rules the same path is reported, so the exemption comes from own_files and not
  // from the database.
  EXPECT_EQ(db_->check_file(program), (CheckVerdict{true, "匹配病毒模式: trojan"}));
  EXPECT_EQ(out.finish(), "");
}

class Signatures : public ::testing::Test {
 protected:
  // Returned as a temporary, so the database is built in place in the caller and needs no copy or
  // move.
  VirusDatabase make(const std::string& db_json) {
    box.write("data/virus_db.json", db_json);
    return VirusDatabase(box / "data");
  }
  Sandbox box;
};

// Each database gets its own folder, "a" to "e", so one case's signatures cannot leak into the
// next.
TEST_F(Signatures, KnownDigestsComeFirstAndMatchOnlyInLowerCase) {
  const std::string content = "known bad bytes";
  const std::string md5 = md5_hex(content);
  const std::string sha = sha256_hex(content);
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto bad = box.write("files/trojan.exe", content);
  const auto other = box.write("files/other.exe", content + "!");

  CaptureFd out;
  // Nothing was written to "a", so this one runs on the default patterns.
  VirusDatabase listed(box / "a");
  EXPECT_EQ(listed.check_file(bad), (CheckVerdict{true, "匹配病毒模式: trojan"}));

  // Both the digest and the pattern "trojan" fit the file; the digest must win.
  box.write("b/virus_db.json", "{\"md5\": [\"" + md5 + "\"], \"patterns\": [\"trojan\"]}");
  EXPECT_EQ(VirusDatabase(box / "b").check_file(bad),
            (CheckVerdict{true, "已知病毒 (MD5: " + md5.substr(0, 8) + ")"}));

  box.write("c/virus_db.json", "{\"md5\": [\"" + upper + "\"]}");
  EXPECT_EQ(VirusDatabase(box / "c").check_file(other), (CheckVerdict{false, "安全"}));
  // trojan.exe passes for two reasons: the upper-case digest does not match, and a file without
  // "patterns" gets an empty list rather than the defaults.
  EXPECT_EQ(VirusDatabase(box / "c").check_file(bad), (CheckVerdict{false, "安全"}));

  // An MD5 digest listed under "sha256" counts as known too.
  box.write("d/virus_db.json", "{\"sha256\": [\"" + md5 + "\"]}");
  // The label names the kind of digest that matched, not the list it was found in.
  EXPECT_EQ(VirusDatabase(box / "d").check_file(bad),
            (CheckVerdict{true, "已知病毒 (MD5: " + md5.substr(0, 8) + ")"}));

  box.write("e/virus_db.json", "{\"sha256\": [\"" + sha + "\"]}");
  EXPECT_EQ(VirusDatabase(box / "e").check_file(bad),
            (CheckVerdict{true, "已知病毒 (SHA256: " + sha.substr(0, 8) + ")"}));
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(listed.calculate_file_hash(bad), md5);
}

// RE2 has no lookahead, so "(?=x)" cannot compile.
TEST_F(Signatures, APatternRe2RefusesIsReportedOnceSkippedAndKeptInTheFile) {
  box.write("data/virus_db.json", "{\"patterns\": [\"(?=x)\", \"worm\"]}");
  CaptureFd out;
  VirusDatabase db(box / "data");
  const std::string loaded = out.finish();
  EXPECT_EQ(loaded.rfind("⚠️ 病毒模式无效，已跳过: (?=x): ", 0), 0u) << loaded;
  EXPECT_EQ(std::count(loaded.begin(), loaded.end(), '\n'), 1) << loaded;
  // Longer than the fixed text plus its newline, so a reason must follow the pattern.
  EXPECT_GT(loaded.size(), std::string("⚠️ 病毒模式无效，已跳过: (?=x): \n").size())
      << loaded;

  const auto worm = box.write("files/worm.exe");
  const auto tool = box.write("temp/tool.exe");
  // A second capture, begun after loading, shows that repeated checks do not report the bad
  // pattern again.
  CaptureFd checks;
  EXPECT_EQ(db.check_file(worm), (CheckVerdict{true, "匹配病毒模式: worm"}));
  EXPECT_EQ(db.check_file(tool), (CheckVerdict{true, "可疑路径: temp"}));
  EXPECT_EQ(db.check_file(worm), (CheckVerdict{true, "匹配病毒模式: worm"}));
  EXPECT_EQ(checks.finish(), "");

  // Saving must write back the refused pattern too, in its old place, or the user's entry would be
  // lost.
  ASSERT_TRUE(db.save_database());
  const Result<Json> saved = read_json_file(db.db_file());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved.value()["patterns"], Json::array({"(?=x)", "worm"}));
}

TEST_F(Signatures, PatternsAreRegularExpressionsOnTheLowerCasedName) {
  // The backslashes are unescaped twice: C++ leaves \\. in the JSON, which becomes the expression
  // \. for a literal dot. EVIL42.exe is lower-cased to evil42.exe and matches, while ^ keeps
  // notevil42.exe out.
  VirusDatabase db = make("{\"patterns\": [\"^evil[0-9]+\\\\.exe$\", \"ä\"]}");
  CaptureFd quiet;
  EXPECT_TRUE(db.check_file(box.write("x/EVIL42.exe")).is_threat);
  EXPECT_FALSE(db.check_file(box.write("x/notevil42.exe")).is_threat);
  // Lower-casing has to reach beyond ASCII: BÄR.js must become bär.js before "ä" can match.
  EXPECT_EQ(db.check_file(box.write(utf8_path("x/BÄR.js"))),
            (CheckVerdict{true, "匹配病毒模式: ä"}));
}

TEST_F(Signatures, SpecialFilesAndOddNamesAreJudgedWithoutBeingRead) {
  QUILLO_LINUX_ONLY("FIFOs, names that are not UTF-8 and dangling symbolic links");
#ifndef _WIN32
  CaptureFd quiet;
  VirusDatabase db(box / "data");
  const auto fifo = box / "pipes" / "backdoor.exe";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO to read blocks until a writer appears, so a check that tried to hash it would
  // hang here.
  EXPECT_EQ(db.check_file(fifo), (CheckVerdict{true, "匹配病毒模式: backdoor"}));

  const auto odd = box.write(std::string("names/\xff\xfe_WORM.exe"));
  EXPECT_EQ(db.check_file(odd), (CheckVerdict{true, "匹配病毒模式: worm"}));

  // The "names" folder exists because the odd file was written there first. The link itself exists
  // but its target does not, and the verdict follows the target.
  fs::create_symlink(box / "nowhere.exe", box / "names" / "dangling.exe");
  EXPECT_EQ(db.check_file(box / "names" / "dangling.exe"), (CheckVerdict{false, "文件不存在"}));
#endif
}

}  // namespace
}  // namespace quillo
