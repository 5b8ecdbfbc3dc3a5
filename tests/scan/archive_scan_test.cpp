// Archives opened by content and their members judged in memory: the formats, the verdicts
// on members, the limits that hostile archives meet, and the names nothing is made from.

#include <chrono>
#include <future>
#include <iostream>
#include <random>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/native.h"
#include "protection/realtime_protection.h"
#include "scan/archive_names.h"
#include "scan/archive_scan.h"
#include "scan/scan_engine.h"
#include "scan/virus_database.h"
#include "scan/yara_rules.h"
#include "support/archive_maker.h"
#include "support/portable.h"
#include "support/sandbox.h"
#include "support/scan_run.h"
#include "support/tree_snapshot.h"
#include "support/verdict_print.h"
#include "support/waiting.h"

namespace quillo {
namespace {

using testing::ArchiveEntry;
using testing::CaptureFd;
using testing::eicar;
using testing::make_archive;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool readable(const std::string& format) {
  for (const std::string& name : readable_archive_formats()) {
    if (name == format) return true;
  }
  return false;
}

class Archives : public ::testing::Test {
 protected:
  fs::path data() const { return box / "data"; }
  // A hash list naming the EICAR file, as public lists do.
  void list_eicar() const {
    box.write("data/signatures/test.hdb", md5_hex(eicar()) + ":68:Eicar-Test-Signature\n");
  }
  CheckVerdict judge(const VirusDatabase& db, const fs::path& file,
                     const VerdictRules& rules = {}) {
    return db.check_file_at(CURRENT_FOLDER, file.c_str(), file, rules);
  }
  Sandbox box;
};

// The EICAR file inside a zip inside a tar.gz, found by a list that names its MD5 and by a
// rule, in a custom scan as in a single verdict; the threat is the archive's, the member
// named after the reason.
TEST_F(Archives, EicarInAZipInATarGzIsFoundByAListAndByARule) {
  const std::string zip = make_archive({{"inner/eicar.com", eicar()}}, "zip");
  const fs::path archive =
      box.write("files/pack.tar.gz", make_archive({{"a.zip", zip}}, "ustar", "gzip"));
  box.write("files/eicar.com", eicar());
  list_eicar();
  CaptureFd quiet;
  {
    const VirusDatabase db(data());
    std::set<std::pair<fs::path, std::string>> found;
    for (const ScanResultEntry& r : testing::scan_for_threats(db, box / "home", {box / "files"})) {
      found.emplace(r.path, r.threat);
    }
    EXPECT_EQ(found,
              (std::set<std::pair<fs::path, std::string>>{
                  {box / "files/eicar.com", "已知病毒: Eicar-Test-Signature"},
                  {archive, "已知病毒: Eicar-Test-Signature [压缩包内: a.zip!inner/eicar.com]"}}));
  }
  if (!yara_available()) return;
  fs::remove(data() / "signatures/test.hdb");
  box.write(
      "data/signatures/eicar.yar",
      "rule EICAR_Test { strings: $e = \"EICAR-STANDARD-ANTIVIRUS-TEST-FILE\" condition: $e }\n");
  const VirusDatabase by_rule(data());
  EXPECT_EQ(judge(by_rule, archive),
            (CheckVerdict{true, "匹配YARA规则: EICAR_Test [压缩包内: a.zip!inner/eicar.com]"}));
}

// Every format and filter this build reads, and a single compressed file, whose one member
// takes the file's name without the compression's extension.
TEST_F(Archives, EachReadableFormatGivesItsMembers) {
  list_eicar();
  CaptureFd quiet;
  const VirusDatabase db(data());
  const std::vector<ArchiveEntry> members = {{"docs/readme.txt", "hello"}, {"eicar.com", eicar()}};
  const struct {
    const char* name;
    std::string format, filter, needs;
  } cases[] = {
      {"a.zip", "zip", "", "zip"},
      {"a.7z", "7zip", "", "7z"},
      {"a.tar", "ustar", "", "tar"},
      {"a.tbz2", "ustar", "bzip2", "bzip2"},
      {"a.tar.xz", "ustar", "xz", "xz"},
      {"a.tar.zst", "ustar", "zstd", "zstd"},
      {"a.iso", "iso9660", "", "iso9660"},
      {"a.xar", "xar", "", "xar"},
      {"a.a", "ar", "", "ar"},
      {"a.tar.Z", "ustar", "compress", "compress"},
      {"a.tar.lz4", "ustar", "lz4", "lz4"},
      {"a.tar.lz", "ustar", "lzip", "lzip"},
      {"a.tar.uu", "ustar", "uuencode", "uu"},
  };
  for (const auto& c : cases) {
    if (!readable(c.needs)) {
#ifdef _WIN32
      // The Windows build's libarchive has only the libraries it was built with.
      std::cout << "[   NOTE   ] " << c.name << ": " << c.needs << " is not read here\n";
#else
      ADD_FAILURE() << c.needs << " is not read by this build's libarchive";
#endif
      continue;
    }
    std::string bytes;
    try {
      bytes = make_archive(members, c.format, c.filter);
    } catch (const std::runtime_error& e) {
      // The Windows build's libarchive reads xar through expat but writes it only with libxml2.
      std::cout << "[   NOTE   ] " << c.name << " cannot be written here to be read: " << e.what()
                << "\n";
      continue;
    }
    const fs::path file = box.write(fs::path("files") / c.name, bytes);
    EXPECT_EQ(judge(db, file),
              (CheckVerdict{true, "已知病毒: Eicar-Test-Signature [压缩包内: eicar.com]"}))
        << c.name;
  }
  const fs::path single =
      box.write("files/eicar.com.gz", make_archive({{"data", eicar()}}, "raw", "gzip"));
  EXPECT_EQ(judge(db, single),
            (CheckVerdict{true, "已知病毒: Eicar-Test-Signature [压缩包内: eicar.com]"}));
  // A Debian package: an ar whose data.tar.xz holds the files.
  if (readable("ar")) {
    const std::string deb = make_archive(
        {{"debian-binary", "2.0\n"},
         {"control.tar.xz", make_archive({{"./control", "Package: t\n"}}, "ustar", "xz")},
         {"data.tar.xz", make_archive({{"./usr/bin/eicar.com", eicar()}}, "ustar", "xz")}},
        "ar");
    EXPECT_EQ(
        judge(db, box.write("files/t_1.0_all.deb", deb)),
        (CheckVerdict{
            true, "已知病毒: Eicar-Test-Signature [压缩包内: data.tar.xz!./usr/bin/eicar.com]"}));
  }
  // Not cpio, whose reader in libarchive 3.6 reads freed memory on a crafted archive.
  EXPECT_FALSE(readable("cpio"));
  const fs::path cpio = box.write("files/a.cpio", make_archive(members, "cpio"));
  EXPECT_EQ(judge(db, cpio), (CheckVerdict{false, "安全", "cpio 格式未打开，未检查其成员"}));
  const fs::path zipped_cpio =
      box.write("files/b.zip", make_archive({{"a.cpio", make_archive(members, "cpio")}}, "zip"));
  EXPECT_EQ(judge(db, zipped_cpio),
            (CheckVerdict{false, "安全", "压缩包内有未打开的格式，未检查其成员: a.cpio (cpio)"}));
  // By content, not by name.
  const fs::path renamed = box.write("files/holiday.jpg", make_archive(members, "zip"));
  EXPECT_TRUE(judge(db, renamed).is_threat);
}

// A compressed file whose content starts with zero blocks (a disk image, a padded payload)
// is judged by its bytes: tar would take the first zero block for the end of an empty
// archive. Found by a list naming the whole stream's digest and by a rule.
TEST_F(Archives, AStreamThatStartsWithZerosIsJudgedByItsBytes) {
  CaptureFd quiet;
  const struct {
    const char* filter;
    const char* ending;
  } filters[] = {{"gzip", ".gz"}, {"bzip2", ".bz2"}, {"xz", ".xz"}, {"zstd", ".zst"}};
  for (const std::size_t zeros :
       {std::size_t{511}, std::size_t{512}, std::size_t{10240}, std::size_t{1} << 20}) {
    const std::string content = std::string(zeros, '\0') + eicar();
    box.write("data/signatures/test.hdb",
              md5_hex(content) + ":" + std::to_string(content.size()) + ":Zero-Padded\n");
    const VirusDatabase db(data());
    for (const auto& f : filters) {
      const fs::path file = box.write("files/image.bin" + std::string(f.ending),
                                      make_archive({{"data", content}}, "raw", f.filter));
      EXPECT_EQ(judge(db, file),
                (CheckVerdict{true, "已知病毒: Zero-Padded [压缩包内: image.bin]"}))
          << f.filter << " after " << zeros << " zeros";
    }
  }
  if (!yara_available()) return;
  fs::remove(data() / "signatures/test.hdb");
  box.write(
      "data/signatures/eicar.yar",
      "rule EICAR_Test { strings: $e = \"EICAR-STANDARD-ANTIVIRUS-TEST-FILE\" condition: $e }\n");
  const VirusDatabase by_rule(data());
  const fs::path file =
      box.write("files/image.bin.gz",
                make_archive({{"data", std::string(4096, '\0') + eicar()}}, "raw", "gzip"));
  EXPECT_EQ(judge(by_rule, file),
            (CheckVerdict{true, "匹配YARA规则: EICAR_Test [压缩包内: image.bin]"}));
}

// With the default signatures members are judged by their names, after the archive's own
// name and before its path's words; the switch and the heuristics switch are kept.
TEST_F(Archives, WithTheDefaultSignaturesMembersAreJudgedByTheirNames) {
  CaptureFd quiet;
  const VirusDatabase db(data());
  const std::string zip = make_archive(
      {{"docs/readme.txt", "a"}, {"tools/Trojan.EXE", "b"}, {"docs/more.txt", "c"}}, "zip");
  const fs::path plain = box.write("files/bundle.zip", zip);
  const fs::path named = box.write("files/worm.jar", zip);
  const fs::path in_temp = box.write("work/tmp/bundle.zip", zip);
  const fs::path clean = box.write("work/tmp/clean.zip", make_archive({{"a.txt", "a"}}, "zip"));
  const CheckVerdict member{true, "匹配病毒模式: trojan [压缩包内: tools/Trojan.EXE]"};
  EXPECT_EQ(judge(db, plain), member);
  EXPECT_EQ(judge(db, named), (CheckVerdict{true, "匹配病毒模式: worm"}));
  EXPECT_EQ(judge(db, in_temp), member);
  EXPECT_EQ(judge(db, clean), (CheckVerdict{true, "可疑路径: temp"}));

  VerdictRules closed;
  closed.archives = false;
  EXPECT_EQ(judge(db, plain, closed), (CheckVerdict{false, "安全"}));
  VerdictRules digests_only;
  digests_only.heuristics = Heuristics::off;
  EXPECT_EQ(judge(db, plain, digests_only), (CheckVerdict{false, "安全"}));

  // A member whose digest virus_db.json lists is known, with the database's text.
  box.write("other/virus_db.json", "{\"md5\": [\"" + md5_hex("b") + "\"]}");
  const VirusDatabase listed(box / "other");
  EXPECT_EQ(judge(listed, plain, digests_only),
            (CheckVerdict{true, "已知病毒 (MD5: " + md5_hex("b").substr(0, 8) +
                                    ") [压缩包内: tools/Trojan.EXE]"}));
}

// A member's name is shown as its archive spells it: UTF-8 where the zip says so or where the
// bytes are valid UTF-8, else in the code page Chinese Windows archivers write (GBK), and
// what is neither is replaced, never dropped.
TEST_F(Archives, MemberNamesAreDecodedFromTheArchivesOwnEncoding) {
  list_eicar();
  CaptureFd quiet;
  const VirusDatabase db(data());
  const std::string gbk = "\xD6\xD0\xCE\xC4\xC3\xFB";  // 中文名
  const struct {
    const char* file;
    std::string name;
    bool utf8_flag;
    std::string shown;
  } cases[] = {
      {"flagged.zip", "deep/中文名.com", true, "deep/中文名.com"},
      {"gbk.zip", "deep/" + gbk + ".com", false, "deep/中文名.com"},
      {"unflagged_utf8.zip", "deep/中文名.com", false, "deep/中文名.com"},
      {"flagged_latin.zip", "Müller/café.com", true, "Müller/café.com"},
      {"neither.zip", "bad\xD6.com", false, "bad\uFFFD.com"},
  };
  for (const auto& c : cases) {
    const fs::path file = box.write(fs::path("files") / c.file,
                                    testing::stored_zip({{c.name, eicar()}}, c.utf8_flag));
    EXPECT_EQ(judge(db, file),
              (CheckVerdict{true, "已知病毒: Eicar-Test-Signature [压缩包内: " + c.shown + "]"}))
        << c.file;
  }
  // Within another archive too.
  const std::string inner = testing::stored_zip({{"deep/" + gbk + ".com", eicar()}}, false);
  const fs::path outer = box.write("files/outer.tar", make_archive({{"包.zip", inner}}, "ustar"));
  EXPECT_EQ(
      judge(db, outer),
      (CheckVerdict{true, "已知病毒: Eicar-Test-Signature [压缩包内: 包.zip!deep/中文名.com]"}));
}

// Where the thread's locale cannot be UTF-8 (Windows), libarchive gives a zip's own bytes and
// a UTF-8 name it has turned into the locale alike: the zip's directory tells them apart.
TEST(ArchiveNames, AZipsDirectoryTellsItsOwnBytesFromConvertedNames) {
  const std::string gbk = "deep/\xD6\xD0\xCE\xC4\xC3\xFB.com";
  const std::string zip = testing::stored_zip({{gbk, "a"}, {"win\\back.txt", "b"}}, false);
  const auto read = [&zip](std::uint64_t offset, std::size_t n, std::string& out) {
    if (offset + n > zip.size()) return false;
    out = zip.substr(offset, n);
    return true;
  };
  const std::set<std::string> own = zip_code_page_names(zip.size(), read);
  EXPECT_EQ(own, (std::set<std::string>{gbk, "win\\back.txt", "win/back.txt"}));
  const std::string flagged = testing::stored_zip({{"deep/中文名.com", "a"}}, true);
  EXPECT_TRUE(
      zip_code_page_names(flagged.size(), [&](std::uint64_t o, std::size_t n, std::string& out) {
        out = flagged.substr(o, n);
        return true;
      }).empty());

  const auto in_zip = [&own](std::string_view name) { return own.contains(std::string(name)); };
  // "Müller" as a C locale gives a UTF-8 name, and a GBK name as the zip holds it.
  EXPECT_EQ(member_name_text("M\xFCller.com", L"M\u00FCller.com", false, in_zip), "Müller.com");
  EXPECT_EQ(member_name_text(gbk.c_str(), L"ignored", false, in_zip), "deep/中文名.com");
  EXPECT_EQ(member_name_text(nullptr, L"deep/\u4E2D.com", false, in_zip), "deep/中.com");
  EXPECT_EQ(member_name_text(nullptr, nullptr, false, in_zip), "?");
}

struct HostileCase {
  const char* name;
  std::function<std::string()> make;
  std::function<void(VerdictRules&)> limit;  // the limits to read it with
  CheckVerdict expected;
  std::string line;  // the console line it gives, "{path}" for its path
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileArchives : public Archives, public ::testing::WithParamInterface<HostileCase> {};

// None crashes, hangs past its limit, writes anything or keeps the scan from the others;
// each says once what it met.
TEST_P(HostileArchives, EndWithinTheirLimitsAndSaySo) {
  const HostileCase& c = GetParam();
  // A hash list, so every member is read whole as a user's lists have it.
  list_eicar();
  CaptureFd quiet;
  const VirusDatabase db(data());
  const fs::path file = box.write(fs::path("files") / c.name, c.make());
  // From inside the sandbox, where a name such as "../../outside" would land if anything
  // were made from it.
  const testing::InFolder inside(box.make_folder("work/a/b"));
  const testing::TreeSnapshot before = testing::tree_snapshot(box.path());
  VerdictRules rules;
  if (c.limit) c.limit(rules);
  CaptureFd out;
  const auto start = std::chrono::steady_clock::now();
  const CheckVerdict verdict = judge(db, file, rules);
  EXPECT_EQ(verdict.is_threat, c.expected.is_threat);
  EXPECT_EQ(verdict.reason, c.expected.reason);
  // What the line says, the verdict carries, for the scan's summary.
  if (c.expected.is_threat) {
    EXPECT_EQ(verdict.unread, "");
  } else if (!c.line.empty()) {
    EXPECT_NE(verdict.unread, "");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  std::string line = c.line;
  if (const std::size_t at = line.find("{path}"); at != std::string::npos) {
    line.replace(at, 6, utf8_text(file));
  }
  const std::string printed = out.finish();
  EXPECT_NE(printed.find(line), std::string::npos) << printed;
  EXPECT_EQ(testing::snapshot_changes(before, testing::tree_snapshot(box.path())), "");
}

std::string zeros_zip(std::size_t copies, std::size_t bytes) {
  std::vector<ArchiveEntry> entries;
  for (std::size_t i = 0; i < copies; ++i)
    entries.push_back({"z" + std::to_string(i), std::string(bytes, '\0')});
  return make_archive(entries, "zip");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileArchives,
    ::testing::Values(
        HostileCase{
            "nested_bomb.zip",
            [] {
              const std::string level = zeros_zip(16, 4 << 20);
              std::vector<ArchiveEntry> outer;
              for (int i = 0; i < 16; ++i)
                outer.push_back({"l" + std::to_string(i) + ".zip", level});
              return make_archive(outer, "zip");
            },
            {},
            {false, "安全"},
            "⚠️ 压缩包超出扫描限制，未完全扫描: {path} (压缩比超过 100:1)"},
        HostileCase{
            "overlapping_bomb.zip",
            [] { return testing::overlapping_zip_bomb(250, 8 << 20); },
            {},
            {false, "安全"},
            "⚠️ 压缩包超出扫描限制，未完全扫描: {path} (压缩比超过 100:1)"},
        HostileCase{
            "total.zip",
            [] { return zeros_zip(8, 1 << 20); },
            [](VerdictRules& r) {
              r.archive_limits.total_bytes = 2 << 20;
              r.archive_limits.ratio = 100000;
            },
            {false, "安全"},
            "⚠️ 压缩包超出扫描限制，未完全扫描: {path} (解压总量超过 2 "
            "MiB)"},
        HostileCase{
            "deep.tar",
            [] { return testing::nested_tar(10000, std::string(512, 'x')); },
            {},
            {false, "安全"},
            "⚠️ 压缩包超出扫描限制，未完全扫描: {path} (嵌套超过 10 层)"},
        HostileCase{
            "many.zip",
            [] {
              std::vector<ArchiveEntry> entries;
              for (int i = 0; i < 30; ++i) entries.push_back({"m" + std::to_string(i), "x"});
              entries.push_back({"last/trojan.exe", "x"});
              return make_archive(entries, "zip");
            },
            [](VerdictRules& r) { r.archive_limits.members = 10; },
            {false, "安全"},
            "⚠️ 压缩包超出扫描限制，未完全扫描: {path} (成员超过 10 个)"},
        HostileCase{
            "big_member.zip",
            [] { return zeros_zip(1, 3 << 20); },
            [](VerdictRules& r) { r.archive_limits.member_bytes = 1 << 20; },
            {false, "安全"},
            "⚠️ 压缩包超出扫描限制，未完全扫描: {path} (单个成员超过 1 "
            "MiB)"},
        HostileCase{
            "slow.tar.gz",
            [] {
              return make_archive({{"a", "a"}, {"b", "b"}}, "ustar", "gzip");
            },
            [](VerdictRules& r) { r.archive_limits.time = 0ms; },
            {false, "安全"},
            "⚠️ 压缩包超出扫描限制，未完全扫描: {path} (用时超过 0 秒)"},
        HostileCase{"truncated.zip",
                    [] {
                      const std::string whole = make_archive(
                          {{"first/trojan.exe", "a"}, {"second.bin", std::string(100000, 'r')}},
                          "zip");
                      return whole.substr(0, whole.size() / 2);
                    },
                    {},
                    {true, "匹配病毒模式: trojan [压缩包内: first/trojan.exe]"},
                    "⚠️ 压缩包无法完整读取: {path} ("},
        HostileCase{"encrypted.zip",
                    [] {
                      return make_archive({{"secret/trojan.exe", "closed"}, {"readme.txt", "open"}},
                                          "zip", "", "passphrase");
                    },
                    {},
                    {true, "匹配病毒模式: trojan [压缩包内: secret/trojan.exe]"},
                    "⚠️ 压缩包内有加密成员，未扫描: {path} [压缩包内: "
                    "secret/trojan.exe]"},
        HostileCase{"names.tar",
                    [] {
                      using K = ArchiveEntry::Kind;
                      return make_archive({{"../../etc/passwd", "root:x:0:0::/root:/bin/sh\n"},
                                           {"../../outside/trojan.exe", "x"},
                                           {"/abs/dropped.txt", "y"},
                                           {"link.txt", "/etc/passwd", K::link},
                                           {"folder", "", K::folder},
                                           {"dev_null", "", K::device}},
                                          "ustar");
                    },
                    {},
                    {true, "匹配病毒模式: trojan [压缩包内: ../../outside/trojan.exe]"},
                    ""},
        HostileCase{"garbage.rar",
                    [] {
                      std::mt19937 random(5);
                      std::string bytes("Rar!\x1a\x07\x01\x00", 8);
                      for (int i = 0; i < (1 << 20); ++i)
                        bytes.push_back(static_cast<char>(random()));
                      return bytes;
                    },
                    {},
                    {false, "安全"},
                    ""}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == '.') ch = '_';
      }
      return name;
    });

// Real-time protection opens archives too, by its own switch.
TEST_F(Archives, ProtectionFindsTheEicarFileInAnArchive) {
  list_eicar();
  CaptureFd quiet;
  const VirusDatabase db(data());
  RealTimeProtectionOptions options;
  options.watched_directories = {box / "downloads"};
  options.data_folder = data();
  options.source = RealTimeProtectionOptions::Source::walk;
  options.cycle_pause = 10ms;
  RealTimeProtection protection(db, options);
  box.make_folder("downloads");
  ASSERT_TRUE(protection.start_monitoring().success);
  const std::string zip = make_archive({{"inner/eicar.com", eicar()}}, "zip");
  box.write("downloads/pack.tar.gz", make_archive({{"a.zip", zip}}, "ustar", "gzip"));
  ASSERT_TRUE(testing::eventually([&] { return protection.detection_count() > 0; }, 30s));
  protection.shutdown();
  const std::vector<ProtectionLogEntry> entries = protection.newest_entries(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].threat, "已知病毒: Eicar-Test-Signature [压缩包内: a.zip!inner/eicar.com]");
}

}  // namespace
}  // namespace quillo
