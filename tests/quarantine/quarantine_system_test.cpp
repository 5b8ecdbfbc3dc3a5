/*
 * Exercises the quarantine vault on real files: moving them in, restoring and deleting them, and
 * keeping the JSON index in step on disk. Most tests share a fixture with its own sandbox and a
 * fixed clock, which makes vault file names, recorded times and the names of set-aside copies
 * predictable. The constructor reads the index and works through the journal of interrupted moves,
 * so a test that hand-writes either has to do so before it constructs the vault. Constructing a
 * second vault on the same folder stands for a restart or another process. Checks compare the
 * result message, the files at both ends and the index text, because a refusal has to leave all of
 * them consistent.
 */
#include "quarantine/quarantine_system.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/digest.h"
#include "platform/file_move.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::read_text;
using testing::Sandbox;
namespace fs = std::filesystem;

// The one moment the fixture's clock returns. Expected texts are formatted from it in local time,
// so they hold in whatever time zone the tests run.
const TimePoint MOMENT = TimePoint(std::chrono::seconds(1714554187));

// Holds the sandbox and rebuilds the names and times the vault is expected to write, so that tests
// can compare whole texts.
class Vault : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so a write fault or forced cross-device move set by one
  // test does not carry over into the next.
  void TearDown() override {
    set_write_fault(std::nullopt);
    set_force_cross_device_moves(false);
  }
  // Each call constructs another vault on the same data folder. Later calls in a test therefore
  // show what was really saved, not what the first vault holds in memory.
  QuarantineSystem make() {
    return QuarantineSystem(box / "data", [] { return MOMENT; });
  }
  fs::path index_file() const { return box / "data/quarantine/quarantine.json"; }
  std::string stamp() const { return format_local_time(MOMENT, FILE_STAMP_FORMAT); }
  std::string when() const { return format_local_time(MOMENT, DISPLAY_TIME_FORMAT); }
  // The expected name is the time stamp, eight hex digits of the MD5 of the full original path,
  // and the file name. Hashing the whole path keeps one/a.exe and two/a.exe apart within the same
  // second.
  std::string vault_name(const fs::path& original) const {
    return stamp() + "_" + md5_hex(utf8_text(original)).substr(0, 8) + "_" +
           utf8_text(original.filename());
  }
  // A path as the index spells it: a JSON string.
  static std::string quoted(const fs::path& path) { return Json(utf8_text(path)).dump(); }
  // Counts everything in the vault folder, the index and any leftover temporary or partial file
  // included. The folder must exist, or the iterator throws.
  std::size_t vault_entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(box / "data/quarantine")) ++n;
    return n;
  }
  Sandbox box;
};

TEST_F(Vault, QuarantineRestoreAndDeleteKeepTheIndexExact) {
  QuarantineSystem vault = make();
  EXPECT_FALSE(fs::exists(index_file()));
  EXPECT_EQ(vault.quarantine_file(box / "missing.exe", "x"), (OpResult{false, "文件不存在"}));
  // A refused first file writes no index; the file appears only with the first record stored.
  EXPECT_FALSE(fs::exists(index_file()));

  const fs::path original = box.write(utf8_path("home/下载/a.exe"), "malicious bytes");
  EXPECT_EQ(vault.quarantine_file(original, "匹配病毒模式: trojan"),
            (OpResult{true, "已隔离: a.exe"}));
  const fs::path in_vault = box / "data/quarantine" / vault_name(original);
  EXPECT_FALSE(fs::exists(original));
  EXPECT_EQ(read_text(in_vault), "malicious bytes");
  // Everything of the record up to the value of restored, so the same text serves before and after
  // the restore. Key order and indentation are part of the check, and file_size 15 is the length
  // of "malicious bytes".
  const std::string record_head = "  {\n    \"original_path\": " + quoted(original) +
                                  ",\n    \"quarantine_path\": " + quoted(in_vault) +
                                  ",\n    \"threat_info\": \"匹配病毒模式: trojan\",\n" +
                                  "    \"quarantine_time\": \"" + when() +
                                  "\",\n    \"file_size\": 15,\n    \"restored\": ";
  EXPECT_EQ(testing::read_lf_text(index_file()), "[\n" + record_head + "false\n  }\n]");

  EXPECT_EQ(vault.restore_file(0), (OpResult{true, "已恢复: a.exe"}));
  EXPECT_EQ(read_text(original), "malicious bytes");
  EXPECT_FALSE(fs::exists(in_vault));
  // Restoring flips the flag and appends restore_time; the fields before them stay byte for byte
  // the same.
  EXPECT_EQ(testing::read_lf_text(index_file()),
            "[\n" + record_head + "true,\n    \"restore_time\": \"" + when() + "\"\n  }\n]");
  EXPECT_EQ(vault.restore_file(0), (OpResult{false, "文件已恢复"}));

  // A restored record still counts: one file and 15 bytes, though nothing of it is left in the
  // vault.
  const QuarantineInfo info = vault.get_quarantine_info();
  EXPECT_EQ(info.total_files, 1);
  EXPECT_EQ(info.total_size, 15);
  EXPECT_EQ(info.threats, std::vector<std::string>{"匹配病毒模式: trojan"});

  // For a restored record only the entry goes. The index file itself stays, as an empty array.
  EXPECT_EQ(vault.delete_file(0), (OpResult{true, "已删除隔离文件"}));
  EXPECT_EQ(read_text(original), "malicious bytes");  // a restored file is never removed
  EXPECT_EQ(read_text(index_file()), "[]");
  EXPECT_EQ(vault.get_quarantine_info().total_files, 0);
}

TEST_F(Vault, SameNamesInOneSecondGetTheirOwnVaultFiles) {
  QuarantineSystem vault = make();
  const fs::path a = box.write("one/a.exe", "1");
  const fs::path b = box.write("two/a.exe", "2");
  ASSERT_TRUE(vault.quarantine_file(a, "t").success);
  ASSERT_TRUE(vault.quarantine_file(b, "t").success);
  box.write("one/a.exe", "3");  // the same path again, in the same second
  ASSERT_TRUE(vault.quarantine_file(a, "t").success);
  const auto info = vault.get_quarantine_info();
  ASSERT_EQ(info.files.size(), 3u);
  // Same file name and same second, but different folders: the path hash alone tells these two
  // apart.
  EXPECT_NE(info.files[0].quarantine_path, info.files[1].quarantine_path);
  const std::string taken = info.files[0].quarantine_path;
  // The third file repeats both path and second, so its name would equal the first. The counter
  // goes in front of the extension: the last four characters, ".exe", are cut off and "_1.exe" is
  // put on.
  EXPECT_EQ(info.files[2].quarantine_path, taken.substr(0, taken.size() - 4) + "_1.exe");
  EXPECT_EQ(read_text(info.files[0].quarantine_path), "1");
  EXPECT_EQ(read_text(info.files[2].quarantine_path), "3");
}

TEST_F(Vault, RestoreRefusalsLeaveEveryFileAsItIs) {
  QuarantineSystem vault = make();
  const fs::path gone = box.write("x/gone.exe", "g");
  const fs::path taken = box.write("x/taken.exe", "old");
  const fs::path deep = box.write("x/deep/er/f.exe", "d");
  for (const auto& p : {gone, taken, deep}) ASSERT_TRUE(vault.quarantine_file(p, "t").success);

  // Taken out of the vault folder behind the vault's back. The record has to remain unrestored, as
  // nothing came back.
  fs::remove(vault.get_quarantine_info().files[0].quarantine_path);
  EXPECT_EQ(vault.restore_file(0), (OpResult{false, "隔离文件不存在"}));
  EXPECT_FALSE(vault.get_quarantine_info().files[0].restored);

  box.write("x/taken.exe", "new file at the old place");
  const OpResult occupied = vault.restore_file(1);
  EXPECT_FALSE(occupied.success);
  // rfind with position 0 tests for a prefix; the reason after it is left open here.
  EXPECT_EQ(occupied.message.rfind("恢复失败: ", 0), 0u) << occupied.message;
  // Neither side may lose its bytes: the newcomer is not overwritten, and the quarantined copy
  // stays in the vault.
  EXPECT_EQ(read_text(taken), "new file at the old place");
  EXPECT_EQ(read_text(vault.get_quarantine_info().files[1].quarantine_path), "old");

  // Both missing levels, deep and er, have to be created again by the restore.
  fs::remove_all(box / "x/deep");
  EXPECT_EQ(vault.restore_file(2), (OpResult{true, "已恢复: f.exe"}));
  EXPECT_EQ(read_text(deep), "d");

  // The nearest values outside the range on either side. Three records are listed, the restored
  // one among them, so 0 to 2 are valid and 3 is the first that is not.
  for (long long bad : {-1LL, 3LL}) {
    EXPECT_EQ(vault.restore_file(bad), (OpResult{false, "索引无效"}));
    EXPECT_EQ(vault.delete_file(bad), (OpResult{false, "索引无效"}));
  }
}

TEST_F(Vault, DeleteShiftsLaterRecordsDown) {
  QuarantineSystem vault = make();
  for (const char* name : {"a.exe", "b.exe", "c.exe"}) {
    ASSERT_TRUE(vault.quarantine_file(box.write(std::string("f/") + name), name).success);
  }
  // Paths are noted before the deletion because an index is only a position: b.exe moves from 1 to
  // 0 once a.exe is gone. Code that holds an index has to look it up again after a delete.
  const std::string second = vault.get_quarantine_info().files[1].quarantine_path;
  const std::string first = vault.get_quarantine_info().files[0].quarantine_path;
  EXPECT_EQ(vault.delete_file(0), (OpResult{true, "已删除隔离文件"}));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(vault.get_quarantine_info().files[0].quarantine_path, second);
  EXPECT_EQ(vault.get_quarantine_info().threats, (std::vector<std::string>{"b.exe", "c.exe"}));
}

TEST_F(Vault, FailedSaveMovesTheFileBack) {
  QuarantineSystem vault = make();
  const fs::path kept = box.write("f/kept.exe", "kept");
  // Stores one record first, so that there is a saved index to compare with after the failure.
  ASSERT_TRUE(vault.quarantine_file(kept, "t").success);
  const std::string index_before = read_text(index_file());
  const fs::path original = box.write("f/second.exe", "second bytes");
  // Aimed at the index by its file name, so it is the save of the index that fails and the move
  // that has to be taken back.
  set_write_fault(WriteFault{std::nullopt, true}, "quarantine.json");
  CaptureFd out;
  const OpResult result = vault.quarantine_file(original, "t");
  const std::string lines = out.finish();
  set_write_fault(std::nullopt);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message.rfind("隔离失败: Permission denied", 0), 0u) << result.message;
  EXPECT_EQ(lines.rfind("❌ 保存隔离区数据库失败: ", 0), 0u) << lines;
  // The file is back at its old place, and the record is gone from the list in memory as well as
  // from disk.
  EXPECT_EQ(read_text(original), "second bytes");
  EXPECT_EQ(read_text(index_file()), index_before);
  EXPECT_EQ(vault.size(), 1u);
  EXPECT_EQ(vault_entries(), 2u);  // the index and the first file, nothing left over
}

TEST_F(Vault, MovesAcrossVolumes) {
  // A real second volume where the build tree and the sandbox lie apart, and a simulated one.
  const std::optional<fs::path> other = testing::other_volume(box.path());
  const bool links = testing::makes_symlinks(box.path());
  // The simulated pass runs on any machine; the real one only where a second volume was found.
  for (const bool simulated : {true, false}) {
    if (!simulated && !other) continue;
    // In the real pass the data folder lies outside the sandbox, so it is cleared here and removed
    // by hand at the end of the pass.
    const fs::path data = simulated ? box / "data" : *other / "vault-cross-volume";
    fs::remove_all(data);
    fs::remove_all(box / "far");
    {
      // Scoped in a block so that the vault is gone before its folder is removed.
      QuarantineSystem vault(data);
      set_force_cross_device_moves(simulated);
      const fs::path original = box.write("far/b.exe", std::string(100000, 'b'));
      // Where a move becomes a copy, permissions do not come along by themselves. The mode is set
      // to 0640 here and compared after the way in and back, with kept_mode applied to both sides.
      fs::permissions(original, fs::perms(0640));
      ASSERT_TRUE(vault.quarantine_file(original, "t").success);
      EXPECT_FALSE(fs::exists(original));
      EXPECT_EQ(vault.get_quarantine_info().files[0].file_size, 100000);
      ASSERT_TRUE(vault.restore_file(0).success);
      EXPECT_EQ(read_text(original), std::string(100000, 'b'));
      EXPECT_EQ(testing::kept_mode(fs::status(original).permissions()),
                testing::kept_mode(fs::perms(0640)));
      // A link goes as a link, where links can be made.
      if (links) {
        // The target is relative, so inside the vault the link points at nothing. is_symlink and
        // read_symlink look at the link itself and work all the same, while following it would
        // fail.
        fs::create_symlink("b.exe", box / "far/link.exe");
        ASSERT_TRUE(vault.quarantine_file(box / "far/link.exe", "t").success);
        // The restored b.exe keeps its record at index 0, so the link is record 1.
        const auto info = vault.get_quarantine_info();
        EXPECT_TRUE(fs::is_symlink(info.files[1].quarantine_path));
        EXPECT_EQ(fs::read_symlink(info.files[1].quarantine_path), "b.exe");
        ASSERT_TRUE(vault.restore_file(1).success);
        EXPECT_EQ(fs::read_symlink(box / "far/link.exe"), "b.exe");
      }
      // After both restores only the index may remain, which rules out partial copies as well as
      // vault files.
      std::size_t left = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(data / "quarantine")) ++left;
      EXPECT_EQ(left, 1u);  // only the index
      set_force_cross_device_moves(false);
    }
    if (!simulated) fs::remove_all(data);
  }
}

TEST_F(Vault, BrokenIndexIsCopiedAsideAndOverwrittenByTheNextChange) {
  box.write("data/quarantine/quarantine.json", "[{\"original_path\": ");
  // Capture starts before the construction, since that is when the message about the index is
  // printed.
  CaptureFd out;
  QuarantineSystem vault = make();
  const std::string lines = out.finish();
  EXPECT_EQ(lines.rfind("❌ 加载隔离区数据库失败: ", 0), 0u) << lines;
  EXPECT_EQ(vault.size(), 0u);
  const fs::path copy = box / ("data/quarantine/quarantine.json.corrupt-" + stamp());
  // The unreadable text is kept exactly, and the message printed names the copy, so the user can
  // find it.
  EXPECT_EQ(read_text(copy), "[{\"original_path\": ");
  EXPECT_NE(lines.find(copy.string()), std::string::npos);
  // The vault starts empty but usable: the next quarantine writes a well-formed index over the
  // broken one.
  ASSERT_TRUE(vault.quarantine_file(box.write("f/a.exe"), "t").success);
  EXPECT_EQ(testing::read_lf_text(index_file()).rfind("[\n  {\n", 0), 0u);
}

TEST_F(Vault, HandEditedEntriesAreKeptButNotActedOn) {
  const fs::path outside = box.write("precious/keep.txt", "keep me");
  // Three entries: a number, an object without paths, and one with both paths whose file lies
  // outside the vault. The text is laid out as the vault writes it, so it can be compared
  // literally after a save.
  const std::string index =
      "[\n  1,\n  {\n    \"threat_info\": \"x\"\n  },\n  {\n"
      "    \"original_path\": \"/nowhere/a\",\n"
      "    \"quarantine_path\": " +
      quoted(outside) + "\n  }\n]";
  box.write("data/quarantine/quarantine.json", index);
  QuarantineSystem vault = make();
  const auto info = vault.get_quarantine_info();
  ASSERT_EQ(info.total_files, 3);
  // Entries that cannot be used still hold their positions, so index 2 means the third entry in
  // the file.
  EXPECT_FALSE(info.files[0].valid);
  EXPECT_FALSE(info.files[1].valid);
  EXPECT_TRUE(info.files[2].valid);
  EXPECT_EQ(vault.restore_file(0), (OpResult{false, "索引无效"}));
  EXPECT_EQ(vault.delete_file(1), (OpResult{false, "索引无效"}));
  EXPECT_EQ(vault.restore_file(2).message.rfind("恢复失败: ", 0), 0u);
  EXPECT_EQ(read_text(outside), "keep me");
  // Refusals do not save, so the file is unchanged to the byte.
  EXPECT_EQ(read_text(index_file()), index);
  ASSERT_TRUE(vault.quarantine_file(box.write("f/a.exe"), "t").success);
  // Dropping the last two characters, the newline and the closing bracket, leaves the text of the
  // three old entries. The new record has to follow them without altering anything before it.
  EXPECT_EQ(testing::read_lf_text(index_file()).substr(0, index.size() - 2),
            index.substr(0, index.size() - 2));
  // A record of a file outside the vault can still go from the list; the file stays.
  EXPECT_EQ(vault.delete_file(2),
            (OpResult{true, "已从隔离区索引中移除记录（其文件不在隔离区内，未删除该文件）: " +
                                utf8_text(outside)}));
  EXPECT_EQ(read_text(outside), "keep me");
  // Three old entries plus a.exe make four, less the one just deleted; a new vault then reads the
  // same three.
  EXPECT_EQ(vault.size(), 3u);
  EXPECT_EQ(make().size(), 3u);
  EXPECT_EQ(read_text(index_file()).find(Json(utf8_text(outside)).dump()), std::string::npos);
}

// The vault folder holds the index itself and the temporary files of its saves: a record
// naming one of them is no vault file, and neither restore nor delete takes it.
TEST_F(Vault, ARecordNamingTheIndexItselfNeverMovesOrRemovesIt) {
  for (const std::string name : {"quarantine.json", ".quarantine.json.tmp-a1b2c3"}) {
    SCOPED_TRACE(name);
    // A sandbox of its own for each name, so that nothing from the first round is present in the
    // second.
    Sandbox here;
    const fs::path vault_dir = here / "data/quarantine";
    const fs::path own = vault_dir / name;
    // Only the temporary file needs making here; the index is written further down in either case.
    if (name != "quarantine.json") here.write("data/quarantine/" + name, "a save in progress");
    Json index = Json::array();
    index.push_back(Json{{"original_path", utf8_text(here / "f/index.txt")},
                         {"quarantine_path", utf8_text(own)},
                         {"threat_info", "t"}});
    here.write("data/quarantine/quarantine.json", index.dump(2));
    QuarantineSystem vault(here / "data", [] { return MOMENT; });
    CaptureFd quiet;
    EXPECT_EQ(vault.restore_file(0).message.rfind("恢复失败: 隔离文件路径不在隔离区文件夹内", 0),
              0u);
    EXPECT_FALSE(fs::exists(here / "f/index.txt"));
    EXPECT_TRUE(vault.delete_file(0).success);
    // Deleting drops the record alone. For quarantine.json the index is saved again without it, so
    // the file exists and the list is empty.
    EXPECT_TRUE(fs::exists(own));
    EXPECT_EQ(vault.size(), 0u);
  }
}

TEST_F(Vault, OddFilesLongNamesLinksAndBytesThatAreNotText) {
  QuarantineSystem vault = make();
  // The name is 244 bytes with its extension. The hash and two underscores make it 254, and the
  // time stamp takes it past 255, so the vault has to shorten the stem and keep ".exe".
  const std::string long_stem(240, 'n');
  const fs::path long_file = box.write("f/" + long_stem + ".exe", "l");
  ASSERT_TRUE(vault.quarantine_file(long_file, "t").success);
  const auto record = vault.get_quarantine_info().files[0];
  // Only the vault name is shortened; the record keeps the full original path, which a restore
  // needs.
  EXPECT_EQ(record.original_path, utf8_text(long_file));
  const std::string name = utf8_text(utf8_path(record.quarantine_path).filename());
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.substr(name.size() - 4), ".exe");

  if (testing::makes_symlinks(box.path())) {
    const fs::path target = box.write("f/target.txt", "target");
    fs::create_symlink(target, box / "f/link.exe");
    // The link itself is moved in. Its target must be neither moved nor changed.
    ASSERT_TRUE(vault.quarantine_file(box / "f/link.exe", "t").success);
    EXPECT_EQ(read_text(target), "target");
    EXPECT_TRUE(fs::is_symlink(vault.get_quarantine_info().files[1].quarantine_path));
  }
  // Taken after the optional link, so the comparison at the end holds with and without symlink
  // support.
  const std::size_t kept = vault.size();
#ifndef _WIN32
  // Windows names are UTF-16 and always convert; Linux ones are bytes.
  const fs::path odd = box.write(std::string("f/\xff\xfe.exe"), "odd");
  const OpResult refused = vault.quarantine_file(odd, "t");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message.rfind("隔离失败: ", 0), 0u);
  EXPECT_EQ(read_text(odd), "odd");
#endif
  EXPECT_EQ(vault.size(), kept);
}

TEST_F(Vault, RestoreDoesNotWriteThroughAFolderThatBecameALink) {
  QUILLO_NEEDS_SYMLINKS(box.path());
  QuarantineSystem vault = make();
  const fs::path file = box.write("place/x.exe", "x");
  ASSERT_TRUE(vault.quarantine_file(file, "t").success);
  // The folder is swapped for a link of the same name. Following it would put x.exe into
  // elsewhere, a folder the file never came from.
  fs::remove_all(box / "place");
  box.make_folder("elsewhere");
  fs::create_directory_symlink(box / "elsewhere", box / "place");
  const OpResult refused = vault.restore_file(0);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message.rfind("恢复失败: ", 0), 0u);
  EXPECT_TRUE(fs::is_empty(box / "elsewhere"));
  // After the refusal the file is still in the vault, so it can be restored once the folder is put
  // right.
  EXPECT_TRUE(fs::exists(vault.get_quarantine_info().files[0].quarantine_path));
}

TEST_F(Vault, TwoProcessesOnOneDataFolderKeepEveryRecord) {
  // Each change takes the index lock and reads the index again first, so what the other
  // saved meanwhile is kept.
  QuarantineSystem first = make();
  // Constructed before anything is saved, so its list in memory is empty when the first vault
  // stores a.exe.
  QuarantineSystem second = make();
  ASSERT_TRUE(first.quarantine_file(box.write("f/a.exe", "a"), "ta").success);
  ASSERT_TRUE(second.quarantine_file(box.write("f/b.exe", "b"), "tb").success);
  // The first vault last saw only ta. Were it to save that list plus tc, the record tb would be
  // lost.
  ASSERT_TRUE(first.quarantine_file(box.write("f/c.exe", "c"), "tc").success);
  EXPECT_EQ(first.get_quarantine_info().threats, (std::vector<std::string>{"ta", "tb", "tc"}));
  // Index 0 of the second's older list is still the same record after it reads again.
  ASSERT_TRUE(second.restore_file(0).success);
  // The second vault had last seen ta and tb. Records are added at the end, so position 0 still
  // means a.exe once tc is read in.
  EXPECT_EQ(read_text(box / "f/a.exe"), "a");
  EXPECT_TRUE(make().get_quarantine_info().files[0].restored);
  EXPECT_EQ(make().size(), 3u);
}

TEST_F(Vault, RestoreRefusesAFolderDeeperOnTheWayThatBecameALink) {
  QUILLO_NEEDS_SYMLINKS(box.path());
  QuarantineSystem vault = make();
  const fs::path file = box.write("home/Downloads/project/bin/worm.exe", "w");
  // A folder that was a link when the file was quarantined is where the file goes back.
  box.make_folder("disk/real");
  fs::create_directory_symlink(box / "disk/real", box / "home/linked");
  const fs::path linked = box.write("home/linked/tool.exe", "t");
  ASSERT_TRUE(vault.quarantine_file(file, "t").success);
  ASSERT_TRUE(vault.quarantine_file(linked, "t").success);

  // The link sits two levels above the file, and elsewhere/bin is a real folder. A check of the
  // direct parent alone would find nothing odd.
  fs::rename(box / "home/Downloads/project", box / "home/Downloads/project.old");
  box.make_folder("elsewhere/bin");
  fs::create_directory_symlink(box / "elsewhere", box / "home/Downloads/project");
  const OpResult refused = vault.restore_file(0);
  // The message names the folder that is now a link, not the file or the folder below it.
  EXPECT_EQ(refused.message,
            "恢复失败: 原位置的文件夹已变为符号链接: " + (box / "home/Downloads/project").string());
  EXPECT_TRUE(fs::is_empty(box / "elsewhere/bin"));
  EXPECT_FALSE(vault.get_quarantine_info().files[0].restored);
  // A refusal names the place the file would have gone, not the path it was known by.
  box.write("disk/real/tool.exe", "new");
  // The place was resolved when the file was quarantined, so the message shows disk/real and not
  // home/linked. canonical() does the same resolving for the expected text.
  EXPECT_EQ(vault.restore_file(1),
            (OpResult{false, "恢复失败: 原位置已存在同名文件: " +
                                 (fs::canonical(box / "disk/real") / "tool.exe").string()}));
  fs::remove(box / "disk/real/tool.exe");
  // The same record restores once the place is free, so a refusal does not use it up.
  EXPECT_EQ(vault.restore_file(1), (OpResult{true, "已恢复: tool.exe"}));
  EXPECT_EQ(read_text(box / "disk/real/tool.exe"), "t");
}

TEST_F(Vault, RestoreGoesOnlyToTheFolderTheOriginalPathNames) {
  // quarantine_origins.json rewritten: the origin only checks the way, it never leads there.
  struct Case {
    const char* origin;
    bool original_folder_gone;
  };
  // An origin that exists, one that does not, and one that does not while the original folder is
  // missing too. The last tells whether a missing folder makes the restore fall back on the
  // recorded origin.
  for (const Case& c :
       {Case{"elsewhere", false}, Case{"far/a/b/c", false}, Case{"far/a/b/c", true}}) {
    SCOPED_TRACE(std::string(c.origin) + (c.original_folder_gone ? ", original folder gone" : ""));
    // The sandbox lasts for the whole test, so each round clears what the one before it left.
    fs::remove_all(box / "data");
    fs::remove_all(box / "home");
    fs::remove_all(box / "elsewhere");
    box.make_folder("elsewhere");
    QuarantineSystem vault = make();
    ASSERT_TRUE(vault.quarantine_file(box.write("home/Downloads/worm.exe", "w"), "t").success);
    const std::string in_vault = vault.get_quarantine_info().files[0].quarantine_path;
    if (c.original_folder_gone) fs::remove_all(box / "home/Downloads");
    const fs::path origin = box / c.origin;
    // Keyed by vault path and rewritten after the vault was constructed. That the refusal names
    // the new origin shows that the file is read at restore time.
    ASSERT_TRUE(
        write_json_file(box / "data" / QUARANTINE_ORIGINS_NAME, Json{{in_vault, origin.string()}}));
    EXPECT_EQ(
        vault.restore_file(0),
        (OpResult{false, "恢复失败: 记录的原位置与原路径的文件夹不一致: " + origin.string()}));
    EXPECT_EQ(read_text(in_vault), "w");
    EXPECT_FALSE(vault.get_quarantine_info().files[0].restored);
    EXPECT_TRUE(fs::is_empty(box / "elsewhere"));
    // The refusal comes before folders are created: neither far nor a missing home/Downloads may
    // appear.
    EXPECT_FALSE(fs::exists(box / "far"));
    EXPECT_EQ(fs::exists(box / "home/Downloads"), !c.original_folder_gone);
  }
}

// A journal entry as a move writes it before it begins.
Json intent(const char* action, const fs::path& from, const fs::path& to,
            const std::string& vault_file) {
  // The two actions carry different details. A quarantine brings the record to be listed, since
  // the index may not have it yet; a restore names the listed record by its vault path and adds
  // the name of its partial copy.
  Json entry = {{"id", std::string("id-") + action},
                {"action", action},
                {"from", from.string()},
                {"to", to.string()}};
  if (std::string(action) == "quarantine") {
    entry["record"] = {
        {"original_path", from.string()}, {"quarantine_path", to.string()}, {"threat_info", "t"}};
  } else {
    entry["quarantine_path"] = vault_file;
    // For a target a.exe this gives ".a.exe.part-Ab12Cd", a hidden name next to the target.
    entry["part"] = "." + to.filename().string() + ".part-Ab12Cd";
  }
  return entry;
}

TEST_F(Vault, StartFinishesOrUndoesMovesACrashInterrupted) {
  // What lies on disk when the vault starts, and what has to be there afterwards. same tells
  // whether the target has the source's bytes and matters only when both exist.
  struct Case {
    const char* action;
    bool at_source, at_target, same;
    // Where the file is listed afterwards: in the vault, restored, or nowhere.
    const char* listed;
    bool source_left, target_left;
  };
  // If only the target exists, the move counts as done; if only the source does, as not begun.
  // With equal bytes at both ends the move is finished by removing the source. With different
  // bytes neither file is removed and the file is listed in the vault.
  const Case cases[] = {
      {"quarantine", false, true, true, "vault", false, true},
      {"quarantine", true, false, true, "nowhere", true, false},
      {"quarantine", true, true, true, "vault", false, true},
      {"quarantine", true, true, false, "vault", true, true},
      {"restore", false, true, true, "restored", false, true},
      {"restore", true, false, true, "vault", true, false},
      {"restore", true, true, true, "restored", false, true},
      {"restore", true, true, false, "vault", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " source " + std::to_string(c.at_source) + " target " +
                 std::to_string(c.at_target) + " same " + std::to_string(c.same));
    fs::remove_all(box / "data");
    fs::remove_all(box / "user");
    const bool quarantine = std::string(c.action) == "quarantine";
    const fs::path original = box / "user/a.exe";
    const fs::path in_vault = box / "data/quarantine/20240501_090307_00000000_a.exe";
    box.make_folder("data/quarantine");
    box.make_folder("user");
    // A restore starts from a file already listed. For a quarantine no index is written, so its
    // record can come only from the journal.
    if (!quarantine) {
      const Json index = Json::array({{{"original_path", original.string()},
                                       {"quarantine_path", in_vault.string()},
                                       {"threat_info", "t"},
                                       {"quarantine_time", "2024-05-01 09:03:07"},
                                       {"file_size", 5},
                                       {"restored", false}}});
      ASSERT_TRUE(write_json_file(index_file(), index));
    }
    // A restore runs the other way, so source and target swap places; at_source and at_target
    // follow these two paths.
    const fs::path from = quarantine ? original : in_vault;
    const fs::path to = quarantine ? in_vault : original;
    if (c.at_source) box.write(fs::relative(from, box.path()), "bytes");
    if (c.at_target) box.write(fs::relative(to, box.path()), c.same ? "bytes" : "other");
    // A half-written copy beside the target, as a copy that was cut short leaves it. It has to go
    // in every case.
    box.write(fs::relative(to.parent_path(), box.path()) /
                  ("." + to.filename().string() + ".part-Ab12Cd"),
              "half");
    // Of the same shape, but no move recorded it: only the vault's own leftovers all go.
    const fs::path unrecorded = to.parent_path() / ("." + to.filename().string() + ".part-Zz9Yy8");
    box.write(fs::relative(unrecorded, box.path()), "the user's");
    ASSERT_TRUE(write_json_file(box / "data" / QUARANTINE_PENDING_NAME,
                                Json::array({intent(c.action, from, to, in_vault.string())})));

    CaptureFd out;
    QuarantineSystem vault = make();
    out.finish();
    const QuarantineInfo info = vault.get_quarantine_info();
    const std::string listed = info.files.empty()       ? "nowhere"
                               : info.files[0].restored ? "restored"
                                                        : "vault";
    EXPECT_EQ(listed, c.listed);
    EXPECT_LE(info.files.size(), 1u);
    EXPECT_EQ(fs::exists(from), c.source_left);
    EXPECT_EQ(fs::exists(to), c.target_left);
    EXPECT_FALSE(fs::exists(to.parent_path() / ("." + to.filename().string() + ".part-Ab12Cd")));
    // After a quarantine the target's folder is the vault, where leftovers of this shape all go.
    // After a restore it is the user's folder, where only the recorded partial copy may be
    // removed.
    EXPECT_EQ(fs::exists(unrecorded), !quarantine);
    // The journal is removed once its moves are settled, so they are not carried out a second
    // time.
    EXPECT_FALSE(fs::exists(box / "data" / QUARANTINE_PENDING_NAME));
    // What the start found is saved: a second start sees the same.
    EXPECT_EQ(make().size(), info.files.size());
  }
}

TEST_F(Vault, JournalEntriesThatAreNoMoveOfOursTouchNothing) {
  const fs::path vault_folder = box / "data/quarantine";
  const fs::path listed = vault_folder / "20240501_090307_00000000_worm.exe";
  const fs::path victim = box / "user/F.txt";
  const fs::path victim_copy = box / "user/F-copy.txt";
  const fs::path worm_copy = box / "user/copy.exe";
  const fs::path notes_part = box / "user/.notes.txt.part-abc123";
  const fs::path linked = vault_folder / "linked.txt";
  const auto quarantine = [](const fs::path& from, const fs::path& to, Json record) {
    return Json{{"id", "hostile"},
                {"action", "quarantine"},
                {"from", from.string()},
                {"to", to.string()},
                {"record", std::move(record)}};
  };
  const auto record_of = [](const fs::path& from, const fs::path& to) {
    return Json{{"original_path", from.string()}, {"quarantine_path", to.string()}};
  };
  // Names the listed vault file as its record whatever from says, so an entry can contradict
  // itself.
  const auto restore = [&](const fs::path& from, const fs::path& to) {
    return Json{{"id", "hostile"},
                {"action", "restore"},
                {"from", from.string()},
                {"to", to.string()},
                {"quarantine_path", listed.string()}};
  };
  // Three spellings that lead through ".." to a file also named plainly elsewhere. Comparing the
  // path texts alone would take them for different files or for places inside the vault.
  const fs::path dotted = box / "user/../user/F.txt";
  const fs::path leaving = vault_folder / "../../user/F.txt";
  const fs::path listed_again = vault_folder / "../quarantine" / listed.filename();
  Json wrong_part = restore(listed, box / "user/worm.exe");
  // A partial copy of worm.exe would be called ".worm.exe.part-" and six characters. Taking this
  // name at its word would remove the user's F.txt.
  wrong_part["part"] = "F.txt";
  const std::pair<const char*, Json> cases[] = {
      {"one file at both ends", quarantine(victim, victim, Json::object())},
      {"one file at both ends, as its record says",
       quarantine(victim, victim, record_of(victim, victim))},
      {"the source spelled through ..", quarantine(dotted, victim, record_of(dotted, victim))},
      {"the vault end leaving through ..", quarantine(victim, leaving, record_of(victim, leaving))},
      {"the vault end a hard link of the source",
       quarantine(victim, linked, record_of(victim, linked))},
      {"a listed vault file spelled another way",
       quarantine(worm_copy, listed_again, record_of(worm_copy, listed_again))},
      {"a restore from outside onto a copy", restore(victim, victim_copy)},
      {"a restore onto a copy of another name", restore(listed, worm_copy)},
      {"a restore beside the user's partial copy", restore(listed, box / "user/notes.txt")},
      {"a restore that records a copy of another shape", wrong_part},
  };
  for (const auto& [what, hostile] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(box / "data");
    fs::remove_all(box / "user");
    box.write(fs::relative(listed, box.path()), "worm");
    ASSERT_TRUE(write_json_file(index_file(),
                                Json::array({{{"original_path", (box / "user/worm.exe").string()},
                                              {"quarantine_path", listed.string()},
                                              {"restored", false}}})));
    // The copies have equal bytes on purpose. Equal files at both ends normally finish a move by
    // removing the source, so acting on one of these entries would cost a file.
    for (const fs::path& file : {victim, victim_copy})
      box.write(fs::relative(file, box.path()), "victim");
    box.write(fs::relative(worm_copy, box.path()), "worm");
    box.write(fs::relative(notes_part, box.path()), "the user's notes");
    std::error_code linking;
    fs::create_hard_link(victim, linked, linking);
    // Without hard links only the case whose target is that link is skipped; the others do not
    // depend on it.
    if (linking && hostile["to"] == linked.string()) continue;
    // A genuine interrupted quarantine in the same journal is still finished.
    const fs::path genuine = box.write("data/quarantine/20240501_090307_11111111_ok.exe", "ok");
    const Json journal = Json::array(
        {intent("quarantine", box / "user/ok.exe", genuine, genuine.string()), hostile});
    const fs::path pending = box / "data" / QUARANTINE_PENDING_NAME;
    ASSERT_TRUE(write_json_file(pending, journal));

    CaptureFd out;
    QuarantineSystem vault = make();
    const std::string lines = out.finish();
    EXPECT_EQ(read_text(victim), "victim");
    EXPECT_EQ(read_text(victim_copy), "victim");
    EXPECT_EQ(read_text(worm_copy), "worm");
    EXPECT_EQ(read_text(notes_part), "the user's notes");
    EXPECT_EQ(read_text(listed), "worm");
    const QuarantineInfo info = vault.get_quarantine_info();
    // Stops the round if the second record is missing, since files[1] is read below; the next line
    // then demands exactly two.
    ASSERT_GE(info.files.size(), 2u);
    EXPECT_EQ(info.files.size(), 2u);
    EXPECT_FALSE(info.files[0].restored);
    EXPECT_EQ(info.files[1].quarantine_path, genuine.string());
    // The journal is kept aside, never read again.
    const fs::path aside =
        box / ("data/" + std::string(QUARANTINE_PENDING_NAME) + ".corrupt-" + stamp());
    EXPECT_FALSE(fs::exists(pending));
    // The whole journal is set aside, including the entry that was carried out, while the message
    // counts only the refused one.
    EXPECT_EQ(testing::read_lf_text(aside), dump_json(journal));
    EXPECT_NE(lines.find("❌ 读取失败 " + pending.string() +
                         ": 1 个条目不是隔离区与原位置之间的移动，未执行（原文件已备份为: " +
                         aside.string() + "）"),
              std::string::npos)
        << lines;
  }
}

TEST_F(Vault, JournalOverTheEntryOrByteCapIsSetAsideUnread) {
  // A real journal holds a move or two; one of thousands of entries, or of a mebibyte, is
  // none of ours. Each case: the journal's entries and its size in bytes (0: as written),
  // and the reason said when it is set aside (none: it is read and its move finished).
  const std::string too_many = "条目过多（1001 条，上限 1000 条），均未执行";
  // Built from the constant, unlike the text above, which spells out 1001 and 1000 and has to be
  // changed along with JOURNAL_MAX_ENTRIES.
  const std::string too_large = "文件过大 (" + std::to_string(JOURNAL_MAX_BYTES + 1) +
                                " 字节，上限 " + std::to_string(JOURNAL_MAX_BYTES) + " 字节)";
  // Each cap is tried at its exact value, which is still accepted, and at one more, which is not.
  const struct {
    std::size_t entries;
    std::uintmax_t bytes;
    std::string reason;
  } cases[] = {
      {JOURNAL_MAX_ENTRIES, 0, ""},
      {JOURNAL_MAX_ENTRIES + 1, 0, too_many},
      {1, JOURNAL_MAX_BYTES, ""},
      {1, JOURNAL_MAX_BYTES + 1, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, " + std::to_string(c.bytes) + " bytes");
    fs::remove_all(box / "data");
    const fs::path in_vault = box.write("data/quarantine/20240501_090307_11111111_ok.exe", "ok");
    Json journal = Json::array();
    for (std::size_t i = 0; i < c.entries; ++i) {
      journal.push_back(intent("quarantine", box / "user/ok.exe", in_vault, in_vault.string()));
      // Each entry has its own id but describes the same move, so a thousand of them still end in
      // a single record.
      journal.back()["id"] = "id-" + std::to_string(i);
    }
    std::string text = dump_json(journal);
    if (c.bytes > 0) {
      // The padding below is an unsigned difference and would wrap round if the text were already
      // longer.
      ASSERT_LT(text.size(), c.bytes);
      // Spaces are legal between the last entry and the bracket, so the JSON stays valid and just
      // the size changes. The text ends up exactly c.bytes long.
      text.insert(text.size() - 1, c.bytes - text.size(), ' ');  // padded out before the ]
    }
    const fs::path pending = box.write("data/" + std::string(QUARANTINE_PENDING_NAME), text);
    CaptureFd out;
    QuarantineSystem vault = make();
    const std::string lines = out.finish();
    EXPECT_FALSE(fs::exists(pending));
    const fs::path aside =
        box / ("data/" + std::string(QUARANTINE_PENDING_NAME) + ".corrupt-" + stamp());
    if (c.reason.empty()) {
      EXPECT_EQ(vault.size(), 1u);
      EXPECT_FALSE(fs::exists(aside));
      continue;
    }
    // Over a cap not even the first entry is carried out. The file stays in the vault folder, but
    // no record lists it.
    EXPECT_EQ(vault.size(), 0u);
    EXPECT_EQ(read_text(in_vault), "ok");
    EXPECT_TRUE(read_text(aside) == text);  // kept as it was (a MiB is not printed)
    // Compared in full, so this one line has to be all that the construction prints.
    EXPECT_EQ(lines, "❌ 读取失败 " + pending.string() + ": " + c.reason +
                         "（原文件已备份为: " + aside.string() + "）\n");
  }
}

TEST_F(Vault, VaultFolderThatCannotBeMadeEndsConstruction) {
  // A plain file holds the name of the data folder, so no vault folder can be created below it.
  // The constructor has to throw rather than hand back a vault with nowhere to store files.
  box.write("data", "a file where the data folder should be");
  EXPECT_THROW(make(), std::exception);
}

}  // namespace
}  // namespace quillo
