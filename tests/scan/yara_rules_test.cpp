// YARA rules of the signature folder: what compiles, what is refused and said, and how rules
// judge files.

#include <chrono>
#include <ctime>
#include <future>

#include <gtest/gtest.h>

#include "platform/native.h"
#include "platform/text_case.h"
#include "scan/scan_engine.h"
#include "scan/signature_folder.h"
#include "scan/virus_database.h"
#include "scan/yara_rules.h"
#include "support/archive_maker.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/scan_run.h"
#include "support/verdict_print.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class YaraRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!yara_available()) GTEST_SKIP() << "this build has no libyara";
  }
  fs::path data() const { return box / "data"; }
  void rules(const std::string& name, const std::string& text) const {
    box.write(fs::path("data/signatures") / name, text);
  }
  // The console line about `file`, or empty.
  static std::string line_of(const std::string& lines, const std::string& file) {
    std::size_t at = 0;
    while (at < lines.size()) {
      const std::size_t end = lines.find('\n', at);
      const std::string line = lines.substr(at, end - at);
      if (line.find(": " + file + ":") != std::string::npos) return line;
      at = end == std::string::npos ? lines.size() : end + 1;
    }
    return {};
  }
  Sandbox box;
};

// A file that does not compile is skipped with its line number and libyara's message; an
// include is read from inside the folder only; the external variables of public rule sets
// are defined; the others load and judge.
TEST_F(YaraRulesTest, FilesThatDoNotCompileAreNamedAndTheOthersLoad) {
  rules("a_syntax.yar",
        "rule ok_one { condition: true }\n\nrule broken { condition: nonsense and }\n");
  rules("b_good.yar", "rule Marked { strings: $m = \"QUILLO-TEST-MARK\" condition: $m }\n");
  rules("c_include_out.yar", "include \"../outside.yar\"\nrule c { condition: false }\n");
  rules("d_include_missing.yar", "include \"missing.yar\"\nrule d { condition: false }\n");
  rules("e_include_absolute.yar",
        "include \"" + (box / "data/outside.yar").string() + "\"\nrule e { condition: false }\n");
  rules("sub/inner.yar", "rule Inner { strings: $i = \"INNER-MARK\" condition: $i }\n");
  rules("f_includes.yara", "include \"sub/inner.yar\"\n");
  rules(
      "g_externals.yar",
      "rule Named { condition: filename == \"never\" or extension == \"x\" or owner == \"y\" }\n");
  rules("h_slow.yar", "rule Slow { strings: $a = { 00 ?? } condition: $a and false }\n");
  box.write("data/outside.yar", "rule Outside { condition: true }\n");
  CaptureFd out;
  const VirusDatabase db(data());
  const std::string lines = out.finish();

  EXPECT_EQ(line_of(lines, "a_syntax.yar")
                .rfind("❌ YARA规则文件无法编译，已跳过: a_syntax.yar: 第 3 行: ", 0),
            0u)
      << lines;
  for (const char* refused :
       {"c_include_out.yar", "d_include_missing.yar", "e_include_absolute.yar"}) {
    EXPECT_EQ(line_of(lines, refused).rfind("❌ YARA规则文件无法编译，已跳过: ", 0), 0u)
        << refused << "\n"
        << lines;
  }
  EXPECT_NE(lines.find("✅ 已加载特征文件: b_good.yar: 1 条规则\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("✅ 已加载特征文件: f_includes.yara: 1 条规则\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("✅ 已加载特征文件: g_externals.yar: 1 条规则\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("⚠️ YARA规则可能拖慢扫描: h_slow.yar: 第 1 行: "),
            std::string::npos)
      << lines;
  EXPECT_EQ(db.counts().rules, 4u);

  EXPECT_EQ(db.check_file(box.write("files/a.dat", "..QUILLO-TEST-MARK..")),
            (CheckVerdict{true, "匹配YARA规则: Marked"}));
  EXPECT_EQ(db.check_file(box.write("files/b.dat", "INNER-MARK")),
            (CheckVerdict{true, "匹配YARA规则: Inner"}));
  EXPECT_EQ(db.check_file(box.write("files/c.dat", "nothing")), (CheckVerdict{false, "安全"}));
  // Rules come after the digests of virus_db.json and before the name patterns.
  EXPECT_EQ(db.check_file(box.write("files/worm.exe", "QUILLO-TEST-MARK")),
            (CheckVerdict{true, "匹配YARA规则: Marked"}));
}

// All the includes of one load share one byte budget (the folder's size cap, small here),
// and a rule file includes a file once at most, under whatever spelling: a small file that
// includes a big one twenty times cannot hold a reload. A rule file refused so is named, and
// the others load.
TEST_F(YaraRulesTest, IncludesShareOneBudgetAndAFileIsIncludedOnce) {
  constexpr std::uintmax_t BUDGET = 1000;
  const auto padded = [](std::string text, std::size_t size) {
    text += "//";
    text.resize(size - 1, 'p');
    return text + "\n";
  };
  rules("sub/part.yar", padded("rule Part { strings: $p = \"PART-MARK\" condition: $p }\n", 400));
  rules("sub/nothing.yar", padded("", 50));
  rules("sub/big1.yar", padded("", 300));
  rules("sub/big2.yar", padded("", 300));
  rules("a_loads.yar", "include \"sub/part.yar\"\n");
  rules("b_twice.yar",
        "include \"sub/nothing.yar\"\ninclude \"sub/./nothing.yar\"\n"
        "rule Twice { condition: false }\n");
  rules("c_over.yar",
        "include \"sub/big1.yar\"\ninclude \"sub/big2.yar\"\n"
        "rule Over { condition: false }\n");
  rules("d_plain.yar", "rule Plain { strings: $m = \"PLAIN-MARK\" condition: $m }\n");
  CaptureFd out;
  const FolderSignatures loaded = load_signature_folder(data() / "signatures", BUDGET);
  const std::string lines = out.finish();

  EXPECT_EQ(line_of(lines, "b_twice.yar"),
            "❌ 特征文件已拒绝: b_twice.yar: 同一文件被包含了不止一次: sub/./nothing.yar")
      << lines;
  EXPECT_EQ(line_of(lines, "c_over.yar"),
            "❌ 特征文件已拒绝: c_over.yar: 所有规则文件包含的文件合计超过上限 1000 字节: "
            "sub/big2.yar")
      << lines;
  EXPECT_EQ(line_of(lines, "a_loads.yar"), "✅ 已加载特征文件: a_loads.yar: 1 条规则") << lines;
  EXPECT_EQ(line_of(lines, "d_plain.yar"), "✅ 已加载特征文件: d_plain.yar: 1 条规则") << lines;
  EXPECT_EQ(loaded.rule_files, 2u);
  ASSERT_TRUE(loaded.rules);
  EXPECT_EQ(loaded.rules->rule_count(), 2u);
}

// The compiled set is kept in the cache folder and taken again, with each file's report,
// while every rule file and include is as it was; anything changed (bytes, a time, an
// include) compiles afresh and writes the cache again; a damaged cache is said and replaced.
TEST_F(YaraRulesTest, CompiledRulesAreKeptWhileTheirFilesStayAsTheyWere) {
  rules("a_marked.yar",
        "include \"parts/strings.yar\"\nrule Marked { strings: $m = \"QUILLO-TEST-MARK\" "
        "condition: $m and Part }\n");
  rules("parts/strings.yar", "private rule Part { condition: true }\n");
  rules("b_broken.yar", "rule broken { condition: nonsense and }\n");
  const fs::path folder = data() / "signatures";
  const std::vector<fs::path> files = {folder / "a_marked.yar", folder / "b_broken.yar"};
  const fs::path cache = box / "cache/quillo/rules.bin";
  const auto compile = [&](std::vector<YaraFileReport>& reports) {
    return YaraRules::compile(files, folder, 1 << 20, reports, cache);
  };
  const auto age_cache = [&] {
    const std::int64_t old = std::time(nullptr) - 3600;
    ASSERT_TRUE(testing::set_file_times(cache, old, old));
  };
  const auto rewritten = [&] {
    return fs::last_write_time(cache) > fs::file_time_type::clock::now() - 600s;
  };
  const auto judges = [](const std::shared_ptr<const YaraRules>& set) {
    YaraScanner scanner(set, 10);
    const std::string text = "xx QUILLO-TEST-MARK xx";
    return scanner.scan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()).rule;
  };

  std::vector<YaraFileReport> first;
  const std::shared_ptr<const YaraRules> made = compile(first);
  ASSERT_TRUE(made);
  ASSERT_TRUE(fs::exists(cache));
  age_cache();

  std::vector<YaraFileReport> again;
  CaptureFd quiet;
  const std::shared_ptr<const YaraRules> taken = compile(again);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(rewritten()) << "taken from the cache, not compiled and written again";
  EXPECT_EQ(taken->rule_count(), made->rule_count());
  EXPECT_EQ(taken->source_hash(), made->source_hash());
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].file, files[0]);
  EXPECT_EQ(again[0].rules, first[0].rules);
  EXPECT_EQ(again[1].error, first[1].error);
  EXPECT_FALSE(again[1].error.empty());
  EXPECT_EQ(judges(taken), "Marked");

  // An include's bytes changed: compiled afresh.
  rules("parts/strings.yar", "private rule Part { condition: false }\n");
  std::vector<YaraFileReport> changed;
  const std::shared_ptr<const YaraRules> recompiled = compile(changed);
  ASSERT_TRUE(recompiled);
  EXPECT_TRUE(rewritten());
  EXPECT_NE(recompiled->source_hash(), made->source_hash());
  EXPECT_EQ(judges(recompiled), "");

  // A rule file's time alone: compiled afresh too.
  age_cache();
  const std::int64_t then = std::time(nullptr) - 7200;
  ASSERT_TRUE(testing::set_file_times(files[0], then, then));
  std::vector<YaraFileReport> touched;
  ASSERT_TRUE(compile(touched));
  EXPECT_TRUE(rewritten());

  // A damaged cache: one line, compiled as if there were none, and replaced.
  std::string bytes = testing::read_text(cache);
  bytes[bytes.size() / 2] ^= 0x01;
  box.write("cache/quillo/rules.bin", bytes);
  std::vector<YaraFileReport> repaired;
  CaptureFd said;
  ASSERT_TRUE(compile(repaired));
  EXPECT_EQ(said.finish(), "⚠️ 编译好的YARA规则缓存已损坏，已丢弃: " +
                               utf8_text(cache) + " (校验和不符)\n");
  EXPECT_NE(testing::read_text(cache), bytes);
}

// A match keeps what it rests on: every matching rule in load order, the first one's
// metadata, cut at 1,024 bytes and made valid UTF-8, and its first string with the offset. A
// value of a megabyte is more than libyara's lexer takes: that file is skipped and said.
TEST_F(YaraRulesTest, AMatchKeepsItsRulesMetadataAndOffset) {
  rules("a_meta.yar", "rule Big { meta: author = \"\\xff\\xfe" + std::string(6000, 'a') +
                          "\" description = \"short\" strings: $x = \"MARK\" condition: $x }\n"
                          "rule Also { condition: filesize > 0 }\n");
  rules("b_huge.yar",
        "rule Huge { meta: note = \"" + std::string(1 << 20, 'b') + "\" condition: true }\n");
  const fs::path folder = data() / "signatures";
  std::vector<YaraFileReport> reports;
  const std::shared_ptr<const YaraRules> set =
      YaraRules::compile({folder / "a_meta.yar", folder / "b_huge.yar"}, folder, 4 << 20, reports);
  ASSERT_TRUE(set);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].error, "");
  EXPECT_NE(reports[1].error, "");  // libyara's own words, with the line
  YaraScanner scanner(set, 10);
  const std::string bytes = "0123MARK";
  const YaraMatch match =
      scanner.scan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(match.rule, "Big");
  EXPECT_EQ(match.rules, (std::vector<std::string>{"Big", "Also"}));
  EXPECT_EQ(match.rule_file, "a_meta.yar");
  EXPECT_EQ(match.description, "short");
  EXPECT_LE(match.author.size(), 1024u + 8);
  EXPECT_TRUE(is_valid_utf8(match.author));
  EXPECT_EQ(match.string_id, "$x");
  EXPECT_EQ(match.offset, std::optional<std::uint64_t>(4));
}

// A rule that would run for minutes is cut off by the time limit of each file, said once,
// and the scan goes on; a rule that matches everything makes every file a threat, the first
// rule in load order named.
TEST_F(YaraRulesTest, ARuleThatRunsForeverTimesOutAndOneThatMatchesAllNamesEachFile) {
  rules("a_forever.yar",
        "rule Forever { condition: for all i in (0..filesize) : "
        "( for all j in (0..filesize) : ( uint8(i) != 0x1FF ) ) }\n");
  CaptureFd out;
  const VirusDatabase db(data());
  const fs::path big = box.write("files/big.bin", std::string(200000, 'q'));
  VerdictRules quick;
  quick.rule_timeout_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db.check_file_at(CURRENT_FOLDER, big.c_str(), big, quick),
            (CheckVerdict{false, "安全", "YARA规则扫描超时"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_NE(out.finish().find("⚠️ YARA规则扫描超时，未完全判断: " + utf8_text(big)),
            std::string::npos);

  // The limit is of processor time: cut short while the thread had half a core (as the
  // injected clock says), the scan is made again with twice the time before it gives up.
  std::vector<YaraFileReport> reports;
  const std::shared_ptr<const YaraRules> forever = YaraRules::compile(
      {data() / "signatures/a_forever.yar"}, data() / "signatures", 1 << 20, reports);
  ASSERT_TRUE(forever);
  const auto clock_start = std::chrono::steady_clock::now();
  YaraScanner half_a_core(forever, 1, [&clock_start] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        (std::chrono::steady_clock::now() - clock_start) / 2);
  });
  const std::string bytes(200000, 'q');
  const auto scan_start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      half_a_core.scan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()).outcome,
      YaraMatch::Outcome::timed_out);
  // One second, then two: never sooner, however idle the machine.
  EXPECT_GE(std::chrono::steady_clock::now() - scan_start, 2900ms);

  rules("b_all.yar", "rule Everything { condition: true }\n");
  rules("c_all_too.yar", "rule AlsoEverything { condition: true }\n");
  fs::remove(data() / "signatures/a_forever.yar");
  CaptureFd quiet;
  const VirusDatabase all(data());
  for (int i = 0; i < 30; ++i) box.write("tree/f" + std::to_string(i), "x");
  const std::vector<ScanResultEntry> found =
      testing::scan_for_threats(all, box / "home", {box / "tree"});
  ASSERT_EQ(found.size(), 30u);
  for (const ScanResultEntry& r : found) EXPECT_EQ(r.threat, "匹配YARA规则: Everything");
}

}  // namespace
}  // namespace quillo
