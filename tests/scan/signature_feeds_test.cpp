// The hash lists of the signature folder, the tables that hold their digests, and the
// verdicts they give beside virus_db.json.

#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/fs_ops.h"
#include "platform/native.h"
#include "scan/digest_table.h"
#include "scan/hash_feed.h"
#include "scan/signature_folder.h"
#include "scan/virus_database.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/tree_snapshot.h"
#include "support/verdict_print.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
namespace fs = std::filesystem;

std::vector<std::uint8_t> random_digest(std::mt19937_64& random, std::size_t bytes) {
  std::vector<std::uint8_t> digest(bytes);
  for (auto& b : digest) b = static_cast<std::uint8_t>(random());
  return digest;
}

// Every size of table groups its records differently (none, one byte, two bytes): each
// finds what was added, at its size or at any size, the lowest reference of a digest added
// twice, and nothing else.
TEST(DigestTable, FindsWhatWasAddedAtEverySize) {
  for (const std::size_t count : {1u, 300u, 5000u, 70000u}) {
    SCOPED_TRACE(count);
    std::mt19937_64 random(count);
    DigestTable table(DigestKind::sha256);
    std::vector<std::vector<std::uint8_t>> added;
    for (std::size_t i = 0; i < count; ++i) {
      added.push_back(random_digest(random, 32));
      // Every third entry stands for a file of any size.
      table.add(added.back().data(), i % 3 == 0 ? ANY_FILE_SIZE : static_cast<std::uint32_t>(i),
                static_cast<std::uint32_t>(i + 1));
    }
    table.add(added[0].data(), ANY_FILE_SIZE, 999999);  // again, later: the first counts
    table.finish();
    EXPECT_EQ(table.size(), count);
    for (std::size_t i = 0; i < count; i += 1 + count / 500) {
      const std::uint32_t size = static_cast<std::uint32_t>(i);
      EXPECT_EQ(table.find(added[i].data(), size), std::optional<std::uint32_t>(i + 1)) << i;
      EXPECT_EQ(table.find(added[i].data(), size + 1).has_value(), i % 3 == 0) << i;
      EXPECT_TRUE(table.contains(added[i].data()));
    }
    for (int miss = 0; miss < 50; ++miss) {
      EXPECT_FALSE(table.contains(random_digest(random, 32).data()));
    }
    std::vector<std::string> seen;
    table.for_each([&](const std::uint8_t* d) { seen.push_back(hex_of_digest(d, 32)); });
    EXPECT_EQ(seen.size(), count);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(table.memory_bytes(), count * 40 + 65537 * 4);
  }
}

struct LineCase {
  const char* name;
  FeedFormat format;
  std::string line;
  LineKind kind;
  std::string entry_name = {};
  std::uint32_t size = ANY_FILE_SIZE;
  DigestKind digest = DigestKind::md5;
};

class FeedLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(FeedLines, AreEntriesBlanksOrBad) {
  const LineCase& c = GetParam();
  FeedLine parsed;
  ASSERT_EQ(parse_feed_line(c.line, c.format, parsed), c.kind);
  if (c.kind != LineKind::entry) return;
  EXPECT_EQ(std::string(parsed.name), c.entry_name);
  EXPECT_EQ(parsed.size, c.size);
  EXPECT_EQ(parsed.kind, c.digest);
}

const std::string MD5 = "44d88612fea8a8f36de82e1278abb02f";
const std::string SHA1 = "3395856ce81f2b7382dee72602f798b642f14140";
const std::string SHA256 = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";

INSTANTIATE_TEST_SUITE_P(
    Table, FeedLines,
    ::testing::Values(
        LineCase{"hdb", FeedFormat::hdb, MD5 + ":68:Eicar-Test", LineKind::entry, "Eicar-Test", 68},
        LineCase{"crlf_and_upper_case", FeedFormat::hdb, "44D88612FEA8A8F36DE82E1278ABB02F:68:E\r",
                 LineKind::entry, "E", 68},
        LineCase{"any_size", FeedFormat::hdb, MD5 + ":*:E", LineKind::entry, "E"},
        LineCase{"engine_level_after_the_name", FeedFormat::hdb, MD5 + ":68:E:73", LineKind::entry,
                 "E", 68},
        LineCase{"blank", FeedFormat::hdb, " \t\r", LineKind::blank},
        LineCase{"comment", FeedFormat::hsb, "# a list", LineKind::blank},
        LineCase{"wrong_length", FeedFormat::hdb, "44d88612fea8:68:E", LineKind::bad},
        LineCase{"not_hexadecimal", FeedFormat::hdb, std::string(32, 'g') + ":68:E", LineKind::bad},
        LineCase{"size_not_a_number", FeedFormat::hdb, MD5 + ":abc:E", LineKind::bad},
        LineCase{"negative_size", FeedFormat::hdb, MD5 + ":-1:E", LineKind::bad},
        LineCase{"size_past_64_bits", FeedFormat::hdb, MD5 + ":99999999999999999999:E",
                 LineKind::bad},
        LineCase{"no_name", FeedFormat::hdb, MD5 + ":68:", LineKind::bad},
        LineCase{"no_fields", FeedFormat::hdb, MD5, LineKind::bad},
        LineCase{"sha256_in_an_md5_list", FeedFormat::hdb, SHA256 + ":68:E", LineKind::bad},
        LineCase{"sha1", FeedFormat::hsb, SHA1 + ":68:E", LineKind::entry, "E", 68,
                 DigestKind::sha1},
        LineCase{"sha256", FeedFormat::hsb, SHA256 + ":68:E", LineKind::entry, "E", 68,
                 DigestKind::sha256},
        LineCase{"huge_size", FeedFormat::hsb, SHA256 + ":8589934592:E", LineKind::entry, "E",
                 HUGE_FILE_SIZE, DigestKind::sha256},
        LineCase{"plain_with_comment", FeedFormat::txt, SHA256 + "  # the test file",
                 LineKind::entry, "", ANY_FILE_SIZE, DigestKind::sha256},
        LineCase{"checksum_tool_line", FeedFormat::txt, MD5 + "  eicar.com", LineKind::entry, "",
                 ANY_FILE_SIZE, DigestKind::md5},
        LineCase{"plain_bad", FeedFormat::txt, "not a digest", LineKind::bad}),
    [](const auto& info) { return std::string(info.param.name); });

class Feeds : public ::testing::Test {
 protected:
  fs::path data() const { return box / "data"; }
  fs::path list(const std::string& name, const std::string& content) const {
    return box.write(fs::path("data/signatures") / name, content);
  }
  Sandbox box;
};

TEST_F(Feeds, ListsWithBomCrLfBlanksAndBadLinesLoadTheirGoodLines) {
  const std::string eicar_md5 = md5_hex("eicar");
  list("a.hdb", "\xEF\xBB\xBF" + eicar_md5 + ":5:Bom-First\r\n\r\n" + "zz:1:bad\r\n" + MD5 +
                    ":68:Second\r\n" + std::string(100000, 'x') + "\n" + SHA256 + ":1:Wrong\n");
  list("b.hsb", SHA1 + ":*:Sha1\n" + SHA256 + ":68:Sha256\n" + MD5 + ":68:Md5InHsb");
  list("c.txt", "# plain list\n" + MD5 + "\n\n");
  CaptureFd out;
  const VirusDatabase db(data());
  EXPECT_EQ(out.finish(),
            "✅ 已加载特征文件: a.hdb: 2 条（跳过 3 行无效内容）\n"
            "✅ 已加载特征文件: b.hsb: 3 条\n"
            "✅ 已加载特征文件: c.txt: 1 条\n");
  const SignatureCounts counts = db.counts();
  EXPECT_EQ(counts.feed_files, 3u);
  EXPECT_EQ(counts.feed_digests, 6u);
  const auto file = box.write("files/notes", "eicar");
  EXPECT_EQ(db.check_file(file), (CheckVerdict{true, "已知病毒: Bom-First"}));
}

// The empty file's digest in a list would make every lock file and package marker a threat:
// such lines are refused with one line per list, and no empty file is judged by any digest.
TEST_F(Feeds, TheEmptyFilesDigestIsRefusedAndNeverJudges) {
  const std::string empty_md5 = "d41d8cd98f00b204e9800998ecf8427e";
  const std::string empty_sha256 =
      "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  list("a.hdb", empty_md5 + ":0:Empty\n" + empty_md5 + ":*:EmptyAgain\n" + MD5 + ":68:Real\n");
  list("b.txt", "da39a3ee5e6b4b0d3255bfef95601890afd80709\n" + empty_sha256 + "  empty\n");
  box.write("data/virus_db.json",
            R"({"md5": [")" + empty_md5 + R"("], "sha256": [], "patterns": []})");
  CaptureFd out;
  const VirusDatabase db(data());
  const std::string printed = out.finish();
  EXPECT_NE(printed.find("✅ 已加载特征文件: a.hdb: 1 条\n"
                         "⚠️ 特征文件 a.hdb 中有 2 "
                         "行是空文件的摘要，已拒绝（空文件从不按摘要判断）\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("⚠️ 特征文件 b.txt 中有 2 行是空文件的摘要"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("⚠️ "
                         "病毒库中有空文件的摘要，已忽略（空文件从不按摘要判断）: " +
                         empty_md5),
            std::string::npos)
      << printed;
  EXPECT_EQ(db.counts().feed_digests, 1u);
  for (const char* name : {"files/.pwd.lock", "files/__init__.py", "files/empty.exe"}) {
    EXPECT_EQ(db.check_file(box.write(name, "")).is_threat, false) << name;
  }
}

// A digest of a list judges any regular file up to the content limit, whatever its name,
// with the first list in name order that names it; the list's sizes must fit. The digests
// of virus_db.json keep their extension rule and their text.
TEST_F(Feeds, VerdictsByListComeBeforeNamesAndKeepTheDatabaseRule) {
  const std::string content = "bytes of a known file";
  const std::string md5 = md5_hex(content), sha256 = sha256_hex(content);
  const std::string size = std::to_string(content.size());
  list("a.hsb", sha256 + ":" + size + ":First.InNameOrder\n");
  list("b.hdb", md5 + ":" + size + ":Second\n");
  list("c.hdb", md5_hex("other") + ":999:WrongSize\n");
  list("known-sha256.txt", sha256_hex("plain") + "\n");
  box.write("data/virus_db.json", "{\"md5\": [\"" + md5 + "\"]}");
  CaptureFd quiet;
  const VirusDatabase db(data());

  struct Case {
    std::string file, content;
    CheckVerdict expected;
  } cases[] = {
      {"files/report.dat", content, {true, "已知病毒: First.InNameOrder"}},
      {"files/trojan.txt", content, {true, "已知病毒: First.InNameOrder"}},
      // virus_db.json's digests come first for a suspicious extension.
      {"files/tool.exe", content, {true, "已知病毒 (MD5: " + md5.substr(0, 8) + ")"}},
      {"files/sized", "other", {false, "安全"}},
      {"files/plain", "plain", {true, "已知病毒: known-sha256"}},
      {"files/clean.txt", "clean", {false, "安全"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db.check_file(box.write(c.file, c.content)), c.expected) << c.file;
  }
  // A scan digests a file of any size for the lists, past the rules' limit too.
  VerdictRules small;
  small.content_limit = content.size() - 1;
  const fs::path big = box / "files/report.dat";
  EXPECT_EQ(db.check_file_at(CURRENT_FOLDER, big.c_str(), big, small),
            (CheckVerdict{true, "已知病毒: First.InNameOrder"}));
  // Beyond protection's limit only the database's digests are tried, and the verdict says so.
  small.digest_limit = small.content_limit;
  EXPECT_EQ(
      db.check_file_at(CURRENT_FOLDER, big.c_str(), big, small),
      (CheckVerdict{false, "安全",
                    "超过 " + std::to_string(content.size() - 1) + " 字节，未用哈希列表检查"}));
  EXPECT_EQ(db.check_file_at(CURRENT_FOLDER, (box / "files/tool.exe").c_str(),
                             box / "files/tool.exe", small),
            (CheckVerdict{true, "已知病毒 (MD5: " + md5.substr(0, 8) + ")"}));
}

// What the folder refuses it names, without reading it: a FIFO would block the start.
TEST_F(Feeds, RefusedFilesAreNamedAndTheOthersLoad) {
  const fs::path folder = data() / "signatures";
  list("good.hdb", MD5 + ":68:Good\n");
  list("notes.md", "not a list");
  list(".hidden.hdb", "zz");
  box.write("outside/list.hdb", MD5 + ":68:Outside\n");
  // In name order: good, leads_out, notes, pipe, stays_in.
  std::string expected = "✅ 已加载特征文件: good.hdb: 1 条\n";
  const bool links = testing::makes_symlinks(folder);
  if (links) {
    fs::create_symlink(box / "outside/list.hdb", folder / "leads_out.hdb");
    fs::create_symlink(folder / "good.hdb", folder / "stays_in.hdb");
    expected += "❌ 特征文件已拒绝: leads_out.hdb: 符号链接指向特征文件夹之外\n";
  }
  expected += "⚠️ 不支持的特征文件，已忽略: notes.md\n";
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((folder / "pipe.hdb").c_str(), 0600), 0);
  expected += "❌ 特征文件已拒绝: pipe.hdb: 不是普通文件\n";
#endif
  if (links) expected += "✅ 已加载特征文件: stays_in.hdb: 1 条\n";
  CaptureFd out;
  const FolderSignatures loaded = load_signature_folder(folder);
  EXPECT_EQ(out.finish(), expected);
  EXPECT_EQ(loaded.feeds.size(), links ? 2u : 1u);

  // Over the size limit.
  CaptureFd small;
  EXPECT_TRUE(load_signature_folder(folder, 10).feeds.empty());
  EXPECT_NE(small.finish().find("❌ 特征文件已拒绝: good.hdb: 文件过大"), std::string::npos);
}

#ifndef _WIN32
// A line of two gigabytes is skipped as it is read, in pieces: memory never holds it.
TEST_F(Feeds, AHugeLineIsSkippedWithoutHoldingIt) {
  const fs::path file = list("huge.hdb", MD5 + ":68:Before\n");
  const std::uintmax_t two_gib = std::uintmax_t{2} << 30;
  fs::resize_file(file, two_gib);  // a sparse run of NUL bytes: one line without its end
  Result<HashFeed> feed = load_hash_feed(file, FeedFormat::hdb);
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed.value().loaded, 1u);
  EXPECT_EQ(feed.value().skipped, 1u);
  CaptureFd out;
  EXPECT_TRUE(load_signature_folder(file.parent_path()).feeds.empty());
  EXPECT_NE(out.finish().find("❌ 特征文件已拒绝: huge.hdb: 文件过大"), std::string::npos);
}
#endif

// A database of a million digests streams into its table: the file is not rewritten, and
// the digests match as they did in a set.
TEST_F(Feeds, ALargeDatabaseLoadsAsItWasWritten) {
  std::string json = "{\"md5\": [";
  std::mt19937_64 random(7);
  std::vector<std::string> listed;
  for (int i = 0; i < 200000; ++i) {
    listed.push_back(hex_of_digest(random_digest(random, 16).data(), 16));
    json += (i ? ", \"" : "\"") + listed.back() + "\"";
  }
  const std::string content = "the file listed last";
  json += ", \"" + md5_hex(content) + "\", \"NOT-A-DIGEST\"], \"patterns\": [\"worm\"]}";
  box.write("data/virus_db.json", json);
  CaptureFd quiet;
  const VirusDatabase db(data());
  EXPECT_EQ(db.signatures().md5.size(), 200002u);
  EXPECT_TRUE(db.signatures().md5.contains(listed[12345]));
  EXPECT_EQ(db.check_file(box.write("files/a.exe", content)),
            (CheckVerdict{true, "已知病毒 (MD5: " + md5_hex(content).substr(0, 8) + ")"}));
  EXPECT_EQ(testing::read_text(data() / "virus_db.json"), json);
}

// A reload takes new lists at once; a database that cannot be loaded then keeps the
// signatures in use and is left untouched.
TEST_F(Feeds, AReloadTakesNewListsAndKeepsTheOldOnAFailure) {
  CaptureFd quiet;
  VirusDatabase db(data());
  const auto file = box.write("files/notes", "new threat");
  EXPECT_EQ(db.check_file(file), (CheckVerdict{false, "安全"}));
  list("new.hdb", md5_hex("new threat") + ":*:Fresh\n");
  const Result<SignatureCounts> reloaded = db.reload();
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded.value().feed_digests, 1u);
  EXPECT_EQ(db.check_file(file), (CheckVerdict{true, "已知病毒: Fresh"}));

  box.write("data/virus_db.json", "{\"md5\": [");
  list("newer.hdb", md5_hex("new threat") + ":*:Newer\n");
  const testing::TreeSnapshot before = testing::tree_snapshot(data());
  const Result<SignatureCounts> failed = db.reload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("加载病毒库失败: ", 0), 0u) << failed.error();
  EXPECT_EQ(db.check_file(file), (CheckVerdict{true, "已知病毒: Fresh"}));
  // Nothing is set aside or rewritten.
  EXPECT_EQ(testing::snapshot_changes(before, testing::tree_snapshot(data())), "");
}

}  // namespace
}  // namespace quillo
