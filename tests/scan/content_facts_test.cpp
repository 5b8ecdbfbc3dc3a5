// What judging a file's content tells a cache of verdicts: whether the content steps ran to
// their end, the digests' first bytes, the verdict by name alone, and whether a new list may
// name a file already judged.

#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/native.h"
#include "scan/file_checker.h"
#include "scan/signature_set.h"
#include "scan/virus_database.h"
#include "scan/yara_rules.h"
#include "support/archive_maker.h"
#include "support/facts_fixture.h"
#include "support/sandbox.h"
#include "support/verdict_print.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Facts;
using testing::make_archive;
using testing::prefix_of;
using testing::sha1_hex;
using testing::with;
namespace fs = std::filesystem;

// --- FileChecker: facts and the verdict by name alone ---

struct FactsCase {
  std::string file;
  std::string content;
  VerdictRules rules = {};
  bool judged = true;
  bool archive = false;
  bool md5 = false, sha1 = false;  // which prefixes are kept
  bool threat = false;
  bool stop = false;  // keep_going says no
};

// Clean files are judged to the end, with the prefixes of the digests the verdict made and
// no others; a content threat, a limit, a stop, an encrypted member or a nested archive left
// unread leaves the content not judged. A name verdict does not.
TEST_F(Facts, SayWhetherTheContentStepsRanToTheirEnd) {
  const std::string known = "known bytes", listed = "listed bytes";
  database({md5_hex(known)}, "[\"trojan\"]");
  list("sha1.txt", sha1_hex(listed) + "\n");
  const std::string zip = make_archive({{"a.txt", "clean"}, {"b.txt", "clean too"}}, "zip");
  const std::string nested = make_archive({{"inner.zip", zip}}, "zip");
  // A member far larger than the archive, over a content limit the archive is within.
  const std::string squeezed = make_archive({{"a.txt", std::string(100000, 'a')}}, "zip");
  const std::string encrypted = make_archive({{"a.txt", "secret"}}, "zip", {}, "pass");
  FileChecker checker(load());
  const std::vector<FactsCase> cases = {
      {"files/notes.txt", "plain", {}, true, false, false, true},
      {"files/tool.exe", "plain", {}, true, false, true, true},
      {"files/tool.exe", known, {}, false, false, true, true, true},
      {"files/listed.bin", listed, {}, false, false, false, true, true},
      {"files/trojan.exe", "plain", {}, true, false, true, true, true},
      {"files/empty.exe", "", {}, true, false, true, true},
      {"files/a.zip", zip, {}, true, true, false, true},
      {"files/a.zip", zip, with([](VerdictRules& r) { r.archives = false; }), true, false, false,
       true},
      {"files/a.zip", zip, with([](VerdictRules& r) { r.archive_limits.members = 1; }), false, true,
       false, true},
      {"files/a.zip", zip, {}, false, false, false, true, false, true},
      {"files/nested.zip", nested, {}, true, true, false, true},
      {"files/nested.zip", nested, with([](VerdictRules& r) { r.archive_limits.depth = 1; }), false,
       true, false, true},
      // Protection's limits, for the rules and the lists alike.
      {"files/squeezed.zip", squeezed,
       with([](VerdictRules& r) { r.content_limit = r.digest_limit = 10000; }), false, true, false,
       true},
      {"files/big.txt", "more than ten bytes",
       with([](VerdictRules& r) { r.content_limit = r.digest_limit = 10; }), false},
  };
  for (const FactsCase& c : cases) {
    SCOPED_TRACE(c.file + (c.stop ? " stopped" : ""));
    const fs::path file = box.write(c.file, c.content);
    ContentFacts facts;
    const CheckVerdict verdict =
        judge(checker, file, c.rules, facts,
              c.stop ? std::function<bool()>([] { return false; }) : std::function<bool()>());
    EXPECT_EQ(verdict.is_threat, c.threat) << verdict.reason;
    EXPECT_EQ(facts.content_judged, c.judged);
    EXPECT_EQ(facts.archive, c.archive);
    EXPECT_EQ(facts.md5, c.md5 ? std::optional(prefix_of(md5_hex(c.content))) : std::nullopt);
    EXPECT_EQ(facts.sha1, c.sha1 ? std::optional(prefix_of(sha1_hex(c.content))) : std::nullopt);
    EXPECT_EQ(facts.sha256, std::nullopt);
    // The facts change nothing of the verdict.
    CaptureFd quiet;
    EXPECT_EQ(checker.check_at(
                  CURRENT_FOLDER, file.c_str(), file, c.rules,
                  c.stop ? std::function<bool()>([] { return false; }) : std::function<bool()>()),
              verdict);
  }
  const fs::path secret = box.write("files/secret.zip", encrypted);
  ContentFacts facts;
  judge(checker, secret, {}, facts);
  EXPECT_FALSE(facts.content_judged);
}

// Without anything that reads content, a file is judged without being opened: there is
// nothing to cut short. What is not a regular file, or not there, is never judged clean.
TEST_F(Facts, AFileNotReadAtAllIsJudgedOnlyWhenNothingNeedsItsContent) {
  database({});
  FileChecker checker(load());
  VerdictRules no_archives;
  no_archives.archives = false;
  ContentFacts facts;
  judge(checker, box.write("files/report.txt", "text"), no_archives, facts);
  EXPECT_TRUE(facts.content_judged);
  EXPECT_EQ(facts.md5, std::nullopt);
  judge(checker, box / "files/missing.exe", {}, facts);
  EXPECT_FALSE(facts.content_judged);
  // Nothing wants a member's content, so an archive past the depth is not read beyond its
  // first bytes (it must be larger than they are).
  std::mt19937 random(1);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string inner = make_archive({{"a.txt", noise}}, "zip");
  const fs::path nested = box.write("files/nested.zip", make_archive({{"in.zip", inner}}, "zip"));
  judge(checker, nested, {}, facts);
  EXPECT_TRUE(facts.content_judged && facts.archive);
  VerdictRules shallow;
  shallow.archive_limits.depth = 1;
  judge(checker, nested, shallow, facts);
  EXPECT_FALSE(facts.content_judged);
#ifndef _WIN32
  const fs::path pipe = box / "files/pipe.exe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  judge(checker, pipe, {}, facts);
  EXPECT_FALSE(facts.content_judged);
#endif
}

// With rules the content is read whole into memory and digested from there: the same facts.
TEST_F(Facts, RulesReadTheContentWholeAndJudgeIt) {
  if (!yara_available()) GTEST_SKIP() << YARA_UNAVAILABLE;
  database({});
  list("hit.yar", "rule hit { strings: $a = \"RULE-HIT\" condition: $a }\n");
  list("sha1.txt", sha1_hex("nothing here") + "\n");
  FileChecker checker(load());
  ContentFacts facts;
  EXPECT_EQ(judge(checker, box.write("files/a.txt", "clean"), {}, facts).is_threat, false);
  EXPECT_TRUE(facts.content_judged);
  EXPECT_EQ(facts.sha1, std::optional(prefix_of(sha1_hex("clean"))));
  EXPECT_EQ(judge(checker, box.write("files/b.txt", "a RULE-HIT"), {}, facts).is_threat, true);
  EXPECT_FALSE(facts.content_judged);
  // Over the content limit the rules are passed over: not judged.
  VerdictRules small;
  small.content_limit = 2;
  judge(checker, box / "files/a.txt", small, facts);
  EXPECT_FALSE(facts.content_judged);
}

struct NameCase {
  std::string file;
  std::string content = "clean content";
  bool answered = true;  // the name alone tells
};

// For files whose content holds nothing, the verdict by name equals the whole verdict under
// every setting the name steps read: patterns (on suspicious extensions only), path words,
// heuristics off, the program's own files. An archive is answered by name only where its
// members' names cannot matter.
TEST_F(Facts, TheVerdictByNameIsTheVerdictOnCleanContent) {
  database({}, R"(["trojan", "worm", "virus"])");
  const std::string worm_inside = make_archive({{"worm.exe", "clean"}}, "zip");
  const std::string plain_inside = make_archive({{"a.txt", "clean"}}, "zip");
  FileChecker checker(load());
  const std::vector<NameCase> cases = {
      {"files/trojan_kit.exe"},
      {"files/Tool.EXE"},
      {"files/report.txt"},
      {"files/virus.txt"},  // a pattern, but no suspicious extension
      {"files/attempt.txt"},
      {"files/Temp/notes.txt"},
      {"files/tmp/worm.bat"},  // the pattern comes before the path word
      {"files/startup/run.cmd"},
      {"files/.exe"},
      {"files/bundle.zip", worm_inside, false},
      {"files/trojan.jar", plain_inside, true},  // the file's own pattern decides first
      {"files/temp/plain.zip", plain_inside, false},
  };
  VerdictRules own;
  own.own_files.add(box / "files/trojan_kit.exe");
  const std::vector<std::pair<const char*, VerdictRules>> settings = {
      {"default", {}},
      {"heuristics off", with([](VerdictRules& r) { r.heuristics = Heuristics::off; })},
      {"no path words", with([](VerdictRules& r) { r.path_words = false; })},
      {"own files", own},
  };
  for (const auto& [setting, rules] : settings) {
    for (const NameCase& c : cases) {
      SCOPED_TRACE(std::string(setting) + ": " + c.file);
      const fs::path file = box.write(c.file, c.content);
      ContentFacts facts;
      const CheckVerdict whole = judge(checker, file, rules, facts);
      const bool own_file = rules.own_files.covers(file);
      EXPECT_EQ(facts.content_judged, !own_file);
      const std::optional<CheckVerdict> by_name =
          checker.check_name_only(file, rules, facts.archive);
      const bool answered = c.answered || rules.heuristics == Heuristics::off || own_file;
      ASSERT_EQ(by_name.has_value(), answered);
      if (answered) {
        EXPECT_EQ(*by_name, whole);
      }
    }
  }
  // The member's name judges the archive, which its own name cannot tell.
  ContentFacts facts;
  EXPECT_EQ(judge(checker, box / "files/bundle.zip", {}, facts),
            (CheckVerdict{true, "匹配病毒模式: worm [压缩包内: worm.exe]"}));
  EXPECT_TRUE(facts.archive);
}

// --- SignatureSet::may_name ---

// A file judged with one set: a new set whose lists name its digests may name it; one whose
// lists name other digests, other sizes, or digests only for other names, surely does not;
// one needing a digest the facts lack, or any digest for an archive, cannot tell.
TEST_F(Facts, ANewListMayNameAFileOnlyByItsDigests) {
  const std::string content = "a file judged before";
  const std::string size = std::to_string(content.size());
  const std::string md5 = md5_hex(content), sha256 = sha256_hex(content);
  database({});
  list("old.hsb", sha256_hex("something else") + ":*:Old\n");
  FileChecker before(load());
  ContentFacts text_facts, exe_facts, zip_facts;
  judge(before, box.write("files/a.txt", content), {}, text_facts);
  judge(before, box.write("files/a.exe", content), {}, exe_facts);
  judge(before, box.write("files/a.zip", make_archive({{"m.txt", content}}, "zip")), {}, zip_facts);
  ASSERT_TRUE(text_facts.content_judged && exe_facts.content_judged && zip_facts.content_judged);
  ASSERT_TRUE(text_facts.sha256 && !text_facts.md5);
  ASSERT_TRUE(exe_facts.sha256 && exe_facts.md5);
  const std::uint64_t file_size = content.size();

  struct Case {
    const char* what;
    std::vector<std::string> database_md5;
    std::string list_name, list;
    bool txt_named, exe_named;
  } cases[] = {
      {"a list naming its SHA-256", {}, "new.hsb", sha256 + ":" + size + ":New\n", true, true},
      {"the same at any size", {}, "new.hsb", sha256 + ":*:New\n", true, true},
      {"the same at another size", {}, "new.hsb", sha256 + ":999:New\n", false, false},
      {"a list naming another digest",
       {},
       "new.hsb",
       sha256_hex("other") + ":*:New\n",
       false,
       false},
      {"an MD5 list (a .txt's MD5 was never made)",
       {},
       "new.hdb",
       md5_hex("other") + ":*:N\n",
       true,
       false},
      {"virus_db.json's MD5: suspicious names only", {md5}, "", "", false, true},
      {"virus_db.json's other MD5", {md5_hex("other")}, "", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data() / "signatures");
    list("old.hsb", sha256_hex("something else") + ":*:Old\n");
    if (!c.list_name.empty()) list(c.list_name, c.list);
    database(c.database_md5);
    const std::shared_ptr<const SignatureSet> set = load();
    const VerdictRules rules;
    EXPECT_EQ(set->may_name(text_facts, verdict_file_name(box / "files/a.txt"), file_size, rules),
              c.txt_named);
    EXPECT_EQ(set->may_name(exe_facts, verdict_file_name(box / "files/a.exe"), file_size, rules),
              c.exe_named);
    EXPECT_EQ(set->may_name(zip_facts, "a.zip", 0, rules), false);   // an empty file never
    EXPECT_EQ(set->may_name(zip_facts, "a.zip", 100, rules), true);  // its members unknown
    // What may_name rules out, the new set indeed does not find.
    FileChecker after(set);
    for (const auto& [name, named] :
         {std::pair{"files/a.txt", c.txt_named}, std::pair{"files/a.exe", c.exe_named}}) {
      if (named) continue;
      ContentFacts facts;
      EXPECT_EQ(judge(after, box / name, rules, facts), (CheckVerdict{false, "安全"})) << name;
    }
  }
}

}  // namespace
}  // namespace quillo
