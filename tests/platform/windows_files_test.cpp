// The Windows half of the file helpers, run under Wine: long and unusual names, saves with
// faults, moves that never replace, walks that never follow a link, and removals.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_move.h"
#include "platform/file_walker.h"
#include "platform/fs_ops.h"
#include "platform/native.h"
#include "platform/path_names.h"
#include "platform/tree_removal.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// Plain concatenation, so the path must already be absolute, with backslashes and no "." or ".."
// parts: behind this prefix the system takes the text literally.
std::wstring long_name(const fs::path& p) { return L"\\\\?\\" + p.native(); }

// Writes a file through Win32 with the "\\?\" prefix, which keeps a trailing dot and
// reaches past MAX_PATH.
void write_native(const fs::path& p, const std::string& content) {
  std::wstring folder = p.parent_path().native();
  // Starts behind the drive's "C:\" and creates each level in turn: "C:\ab\cd" gives "C:\ab" at 5
  // and "C:\ab\cd" at 8, the full size. Failures are ignored because most levels usually exist
  // already; a folder that is really missing shows up when the file is created.
  for (std::size_t at = 3; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == L'\\') {
      CreateDirectoryW(long_name(folder.substr(0, at)).c_str(), nullptr);
    }
  }
  const HANDLE h = CreateFileW(long_name(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT leaves only this helper, not the test that called it, which is why the caller
  // checks for the file again.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
}

// Any failure to read the attributes counts as absent, not just a missing name.
bool exists_native(const fs::path& p) {
  return GetFileAttributesW(long_name(p).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names a Windows user's files may have that a careless port gets wrong.
struct NameCase {
  const char* label;
  std::string name;  // UTF-8
};

// Without the prefix, Win32 drops a trailing dot or blank, so "notes." would silently become
// "notes". The long name has 204 characters, which still fits the 255 allowed for one name even
// after the move test puts four more in front.
std::vector<NameCase> unusual_names() {
  return {
      {"chinese", "病毒样本 报告.txt"},
      {"trailing dot", "notes."},
      {"trailing blank", "draft "},
      {"long", std::string(200, 'a') + ".dat"},
  };
}

class WindowsNames : public ::testing::TestWithParam<NameCase> {};

// Takes one file through its whole life: each step is done by the helpers under test, while
// write_native and exists_native look at the disk independently of them. A helper that lost the
// dot or blank would act on a different name, and the old name would still exist or the read would
// fail.
TEST_P(WindowsNames, ReadSaveMoveAndRemoveKeepTheNameAsItIs) {
  Sandbox box;
  // Deep enough that the whole path passes 300 characters.
  const fs::path folder =
      box / fs::path(std::wstring(60, L'd')) / std::wstring(60, L'e') / std::wstring(60, L'f');
  const fs::path file = folder / utf8_path(GetParam().name);
  write_native(file, "old");
  ASSERT_TRUE(exists_native(file));

  const Result<EntryInfo> info = entry_info(file, false);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info.value().kind, EntryKind::regular);
  EXPECT_EQ(info.value().size, 3u);
  EXPECT_EQ(read_file_bytes(file).value(), "old");

  ASSERT_TRUE(write_file_atomic(file, "new content"));
  EXPECT_EQ(read_file_bytes(file).value(), "new content");

  const fs::path moved = box / utf8_path("移动后 " + GetParam().name);
  ASSERT_TRUE(move_no_replace(file, moved));
  EXPECT_FALSE(exists_native(file));
  EXPECT_EQ(read_file_bytes(moved).value(), "new content");
  EXPECT_EQ(utf8_text(moved.filename()), "移动后 " + GetParam().name);

  ASSERT_TRUE(remove_file(moved));
  EXPECT_FALSE(exists_native(moved));
}

INSTANTIATE_TEST_SUITE_P(Names, WindowsNames, ::testing::ValuesIn(unusual_names()),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "trailing dot" becomes "trailing_dot".
                           std::string label = info.param.label;
                           std::replace(label.begin(), label.end(), ' ', '_');
                           return label;
                         });

TEST(WindowsAtomicFile, AFaultLeavesTheOldFileWholeAndNoTemporaryFile) {
  Sandbox box;
  const fs::path file = box.write("settings.json", "{\"old\": true}");
  // The three faults strike before the first byte, part way through the content, and after all of
  // it is written but before the rename makes it visible.
  for (const WriteFault& fault :
       {WriteFault{.fail_after_bytes = 0, .fail_rename = false},
        WriteFault{.fail_after_bytes = 5, .fail_rename = false},
        WriteFault{.fail_after_bytes = std::nullopt, .fail_rename = true}}) {
    set_write_fault(fault);
    const Status saved = write_file_atomic(file, std::string(10000, 'x'));
    // The fault stays set until it is cleared, so it is switched off before any check can leave
    // the test or another save can run into it.
    set_write_fault(std::nullopt);
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file_bytes(file).value(), "{\"old\": true}");
    int entries = 0;
    // One entry means that only settings.json is left in the sandbox.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(box.path())) ++entries;
    EXPECT_EQ(entries, 1) << "a temporary file was left";
  }
  // The lambda clears the fault before handing back the status, which can then be const. A write
  // that fails at once must be reported as a full disk.
  const Status full = [&] {
    set_write_fault(WriteFault{.fail_after_bytes = 0, .fail_rename = false});
    Status s = write_file_atomic(file, "x");
    set_write_fault(std::nullopt);
    return s;
  }();
  EXPECT_TRUE(full.is(std::errc::no_space_on_device)) << full.error();
}

TEST(WindowsFileMove, NeverReplacesAndCrossesVolumesByCopy) {
  Sandbox box;
  const fs::path from = box.write("a.txt", "payload");
  const fs::path taken = box.write("b.txt", "kept");
  const Status refused = move_no_replace(from, taken);
  EXPECT_TRUE(refused.is(std::errc::file_exists)) << refused.error();
  EXPECT_EQ(read_file_bytes(taken).value(), "kept");
  EXPECT_EQ(read_file_bytes(from).value(), "payload");

  // Makes moves within one volume take the copying path, so it is tested without a second drive.
  // Both moves run before the first ASSERT, because leaving early would keep the switch on for
  // later tests.
  set_force_cross_device_moves(true);
  const fs::path to = box / "c.txt";
  const Status moved = move_no_replace(from, to);
  // The refusal has to hold on the copying path too, where no single rename guards the target.
  const Status refused_across = move_no_replace(to, taken);
  set_force_cross_device_moves(false);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(exists_native(from));
  EXPECT_EQ(read_file_bytes(to).value(), "payload");
  EXPECT_TRUE(refused_across.is(std::errc::file_exists)) << refused_across.error();
  EXPECT_EQ(read_file_bytes(taken).value(), "kept");
  EXPECT_EQ(remove_move_leftovers(box.path()), 0);
}

// A second Wine drive that lies on another file system, when the runner mapped one.
std::optional<fs::path> other_drive() {
  const char* drive = std::getenv("QUILLO_TEST_OTHER_DRIVE");
  // An unset variable and a value that names no folder both give nullopt, so the test is skipped
  // rather than failed.
  if (drive == nullptr || !is_folder(utf8_path(drive))) return std::nullopt;
  return utf8_path(drive);
}

TEST(WindowsFileMove, MovesToAnotherDriveAndBack) {
  const std::optional<fs::path> drive = other_drive();
  if (!drive)
    GTEST_SKIP() << "needs a second drive on another file system (QUILLO_TEST_OTHER_DRIVE)";
  Sandbox box;
  const fs::path from = box.write("病毒.exe", std::string(100000, 'v'));
  // This folder lies outside the sandbox, so the process id keeps parallel runs apart and the test
  // has to remove it by itself.
  const fs::path there = *drive / utf8_path("quillo-move-" + std::to_string(GetCurrentProcessId()));
  ASSERT_TRUE(create_folders(there));
  const fs::path to = there / utf8_path("病毒.exe");
  const Status moved = move_no_replace(from, to);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(exists_native(from));
  EXPECT_EQ(read_file_bytes(to).value(), std::string(100000, 'v'));
  ASSERT_TRUE(move_no_replace(to, from));
  EXPECT_TRUE(exists_native(from));
  EXPECT_FALSE(exists_native(to));
  // RemoveDirectoryW takes only an empty folder, so the contents go first.
  EXPECT_TRUE(remove_contents_of(there));
  RemoveDirectoryW(long_name(there).c_str());
}

// A junction made with FSCTL_SET_REPARSE_POINT, where the file system allows one.
bool make_junction(const fs::path& link, const fs::path& target) {
  // A junction starts as an ordinary empty folder, to which the reparse data is then attached.
  if (!CreateDirectoryW(long_name(link).c_str(), nullptr)) return false;
  // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS; the other flag opens the entry itself
  // instead of whatever a link points to.
  const HANDLE h = CreateFileW(long_name(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target.native();
  const std::wstring print = target.native();
  // Tag, two header words, four words of offsets and lengths, then both names with their
  // terminators. For the target "C:\t" the names have 8 and 4 characters: 4 + 4 + 8 + 14 * 2 = 44
  // bytes.
  std::vector<char> buffer(sizeof(DWORD) + 2 * sizeof(WORD) + 4 * sizeof(WORD) +
                           (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto* header = reinterpret_cast<DWORD*>(buffer.data());
  header[0] = IO_REPARSE_TAG_MOUNT_POINT;
  auto* words = reinterpret_cast<WORD*>(buffer.data() + sizeof(DWORD));
  // Counts only what follows the tag and the two header words: 44 - 8 = 36 in the example. Offsets
  // below are in bytes from path_buffer, and lengths leave out the terminators: 16 for the
  // substitute, print offset 18, print length 8.
  words[0] = static_cast<WORD>(buffer.size() - 8);  // data length
  words[1] = 0;
  words[2] = 0;  // substitute offset
  words[3] = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  words[4] = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));  // print offset
  words[5] = static_cast<WORD>(print.size() * sizeof(wchar_t));
  auto* path_buffer = reinterpret_cast<wchar_t*>(words + 6);
  std::copy(substitute.begin(), substitute.end(), path_buffer);
  path_buffer[substitute.size()] = 0;
  std::copy(print.begin(), print.end(), path_buffer + substitute.size() + 1);
  path_buffer[substitute.size() + 1 + print.size()] = 0;
  DWORD returned = 0;
  const BOOL made =
      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                      nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  // Success of the call alone is not enough: the entry must also show up as a reparse point, or
  // the caller skips its test.
  return made && (GetFileAttributesW(long_name(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(WindowsFileWalker, ReportsFilesFirstThenSubfoldersAndSkipsExclusions) {
  Sandbox box;
  box.write("root/a.txt");
  // On Windows a narrow text becomes a path in the ANSI code page: UTF-8 goes explicitly.
  box.write(utf8_path("root/子目录/b.txt"));
  box.write(utf8_path("root/子目录/深/c.txt"));
  box.write("root/Skip/d.txt");
  box.write("root/z.txt");
  std::vector<std::string> seen;
  WalkOptions options;
  // The exclusion is spelled "ROOT\skip" while the disk has "root\Skip", so d.txt stays out only
  // if case is ignored.
  options.exclusions = PathExclusions({utf8_text(box / "ROOT" / "skip")});  // case is ignored
  ASSERT_TRUE(FileWalker::walk_at(
      box / "root",
      [&](const FileWalker::FileAt& file) {
        seen.push_back(utf8_text(file.path.lexically_relative(box / "root")));
        // The name is reachable through the folder it was reported in.
        EXPECT_TRUE(entry_info_at(file.folder_fd, file.name, false));
      },
      {}, options));
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2),
            (std::vector<std::string>{"a.txt", "z.txt"}));
  // A folder's own files come before those of its subfolders at every level, and the separators
  // are backslashes although the files were created with "/".
  EXPECT_EQ(seen[2], "子目录\\b.txt");
  EXPECT_EQ(seen[3], "子目录\\深\\c.txt");
}

TEST(WindowsFileWalker, NeverFollowsAJunctionAndCleansNothingBeyondIt) {
  Sandbox box;
  // The target lies beside the walked folder, so the junction is the only way to reach it from
  // there.
  const fs::path outside = box.write("outside/precious.doc", "keep me");
  box.write("walked/old.tmp");
  if (!make_junction(box / "walked" / "link", box / "outside")) {
    GTEST_SKIP() << "needs real Windows: this file system makes no junctions";
  }
  std::vector<fs::path> seen;
  ASSERT_TRUE(FileWalker::walk(box / "walked", [&](const fs::path& p) { seen.push_back(p); }));
  // The junction is neither entered nor reported as a file.
  EXPECT_EQ(seen, (std::vector<fs::path>{box / "walked" / "old.tmp"}));
  const Result<EntryInfo> link = entry_info(box / "walked" / "link", false);
  ASSERT_TRUE(link);
  // Junctions share the kind of symbolic links, so code that checks for symlink covers both.
  EXPECT_EQ(link.value().kind, EntryKind::symlink);
  // Removal has to delete the link itself; going through it would take precious.doc along.
  ASSERT_TRUE(remove_contents_of(box / "walked"));
  EXPECT_EQ(read_file_bytes(outside).value(), "keep me");
}

TEST(WindowsFileWalker, StopsWhenAskedAndGivesNothingForAFile) {
  Sandbox box;
  for (int i = 0; i < 20; ++i) box.write("many/f" + std::to_string(i));
  int seen = 0;
  // All 20 files lie in one folder, so exactly 5 shows that the question is asked between files
  // and not just once per folder. A walk stopped this way still counts as a success.
  ASSERT_TRUE(FileWalker::walk(
      box / "many", [&](const fs::path&) { ++seen; }, [&] { return seen < 5; }));
  EXPECT_EQ(seen, 5);
  seen = 0;
  // A start that is a file or does not exist succeeds with no reports, so callers can't tell it
  // from an empty folder.
  ASSERT_TRUE(FileWalker::walk(box / "many" / "f1", [&](const fs::path&) { ++seen; }));
  ASSERT_TRUE(FileWalker::walk(box / "missing", [&](const fs::path&) { ++seen; }));
  EXPECT_EQ(seen, 0);
}

TEST(WindowsFsOps, AFileOpenWithoutSharingIsInUseAndStays) {
  Sandbox box;
  const fs::path file = box.write("locked.log", "busy");
  const Result<EntryInfo> info = entry_info(file, false);
  ASSERT_TRUE(info);
  // Share mode 0 makes other attempts to open the file for reading, writing or deleting fail until
  // this handle is closed. The entry's info is taken beforehand, while nothing holds the file.
  const HANDLE h =
      CreateFileW(long_name(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(file_in_use_at(CURRENT_FOLDER, file.c_str(), info.value()));
  EXPECT_FALSE(remove_file(file));
  CloseHandle(h);
  EXPECT_FALSE(file_in_use_at(CURRENT_FOLDER, file.c_str(), info.value()));
  EXPECT_TRUE(remove_file(file));
  // Removing a file that is already gone is an error with its own code, not a silent success.
  const Status again = remove_file(file);
  EXPECT_TRUE(again.is(std::errc::no_such_file_or_directory)) << again.error();
}

TEST(WindowsFsOps, AppendsWholeLinesAndEndsACutLastLine) {
  Sandbox box;
  const fs::path log = box / "protection.log";
  ASSERT_TRUE(append_line_to_file(log, "one\r\n"));
  // Replaces the log with one whose last line has no ending, as an interrupted write would leave
  // it.
  ASSERT_TRUE(write_file_atomic(log, "one\r\ncut"));
  ASSERT_TRUE(append_line_to_file(log, "two\r\n"));
  // The cut line is closed with a bare "\n" before the new line goes in; the new line keeps the
  // "\r\n" it was given.
  EXPECT_EQ(read_file_bytes(log).value(), "one\r\ncut\ntwo\r\n");
  const Status folder = append_line_to_file(box.make_folder("dir"), "x\n");
  EXPECT_FALSE(folder);
}

TEST(WindowsFsOps, FoldersOpenWithoutLinksAndMissingOnesAreMade) {
  Sandbox box;
  // With true both missing levels are created; the calls below pass false and expect an error.
  FolderOpening made = open_folder_without_links(box / utf8_path("新") / "folder", true);
  ASSERT_TRUE(made.folder.valid()) << made.error;
  EXPECT_TRUE(is_folder(box / utf8_path("新") / "folder"));
  const fs::path name = utf8_path("恢复.txt");
  // The opened folder serves as the base for looking up a bare name, and a name that isn't there
  // gives a failure.
  EXPECT_FALSE(entry_info_at(made.folder.get(), name.c_str(), false));
  box.write("plain.txt");
  FolderOpening file = open_folder_without_links(box / "plain.txt" / "x", false);
  EXPECT_FALSE(file.folder.valid());
  // A plain file in the middle of the path is told apart from a missing folder, and a relative
  // path is refused outright with EINVAL.
  EXPECT_EQ(file.error, ENOTDIR);
  FolderOpening relative = open_folder_without_links("relative\\path", false);
  EXPECT_EQ(relative.error, EINVAL);
}

TEST(WindowsPathNames, ExclusionsMatchWholeNamesWhateverTheirCase) {
  const PathExclusions excluded({"C:\\Users\\A\\Downloads", "D:\\"});
  EXPECT_TRUE(excluded.covers("c:\\users\\a\\downloads\\x.exe"));
  EXPECT_TRUE(excluded.covers("C:/Users/A/Downloads"));
  // This path begins with the excluded text, but the name goes on after "Downloads", so a plain
  // prefix comparison would wrongly match it.
  EXPECT_FALSE(excluded.covers("C:\\Users\\A\\DownloadsOld\\x.exe"));
  EXPECT_TRUE(excluded.covers("D:\\anything\\at\\all"));
  // The opposite direction to covers(): a folder above an exclusion is touched because the
  // excluded folder lies within it, though the folder itself is not excluded.
  EXPECT_TRUE(excluded.touches("C:\\Users"));
  EXPECT_FALSE(excluded.touches("C:\\Windows"));
}

}  // namespace
}  // namespace quillo
