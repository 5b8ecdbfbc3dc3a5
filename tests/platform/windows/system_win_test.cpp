// The Windows halves of digests, local time, the console, failure traces, known folders and
// metrics, run under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/digest.h"
#include "platform/failure_trace.h"
#include "platform/known_folders.h"
#include "platform/metrics.h"
#include "platform/native.h"
#include "platform/time_format.h"
#include "platform/win/win_util.h"
#include "support/console_lines.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::Sandbox;

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
 public:
  // The old value has to be remembered before it is overwritten, here and in unset.
  void set(const char* name, const std::string& value) {
    remember(name);
    ASSERT_TRUE(::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()));
  }
  void unset(const char* name) {
    remember(name);
    ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  }
  ~EnvironmentGuard() {
    // Goes backwards, so a variable changed twice ends with its oldest value: the entry saved
    // first is put back last. An entry without a value removes the variable again.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      ::SetEnvironmentVariableW(wide(it->first).c_str(),
                                it->second ? wide(*it->second).c_str() : nullptr);
    }
  }

 private:
  void remember(const char* name) {
    // On success the call returns the length without the closing null. It returns 0 for a variable
    // that is not set, which is saved as no value.
    wchar_t buffer[4096];
    const DWORD n = ::GetEnvironmentVariableW(wide(name).c_str(), buffer, 4096);
    saved_.emplace_back(
        name, n > 0 && n < 4096 ? std::optional<std::string>(narrow({buffer, n})) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The manifest every executable carries makes UTF-8 the code page of the system's narrow
// calls. Paths still go through utf8_path: the C++ library decodes a narrow path by itself.
TEST(Manifest, TheSystemsNarrowCallsTakeUtf8) {
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  char name[MAX_PATH] = {};
  const std::string text = "下载";
  // A length of -1 makes the call count up to and including the null.
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0), 0);
  wchar_t wide[8] = {};
  // Two characters and the closing null make 3. Read in an older code page, the six bytes of the
  // text would give another count.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 8), 3);
  EXPECT_EQ(std::wstring(wide), utf8_path(text).native());
  ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide, -1, name, sizeof name, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(name), text);
}

// Several Win32 codes share one cause, such as a missing file and a missing folder on the way to
// it. Callers can therefore ask for the cause with is() and need not know the Win32 codes.
TEST(WinUtil, Win32ErrorsTellTheirCauseAsErrnoValues) {
  struct Case {
    DWORD error;
    std::errc cause;
    int errno_value;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory, ENOENT},
      {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory, ENOENT},
      {ERROR_ACCESS_DENIED, std::errc::permission_denied, EACCES},
      {ERROR_SHARING_VIOLATION, std::errc::device_or_resource_busy, EBUSY},
      {ERROR_LOCK_VIOLATION, std::errc::device_or_resource_busy, EBUSY},
      {ERROR_ALREADY_EXISTS, std::errc::file_exists, EEXIST},
      {ERROR_FILE_EXISTS, std::errc::file_exists, EEXIST},
      {ERROR_DISK_FULL, std::errc::no_space_on_device, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, std::errc::no_space_on_device, ENOSPC},
      {ERROR_DIRECTORY, std::errc::not_a_directory, ENOTDIR},
      {ERROR_NOT_SAME_DEVICE, std::errc::cross_device_link, EXDEV},
      {ERROR_INVALID_NAME, std::errc::invalid_argument, EINVAL},
      {ERROR_FILENAME_EXCED_RANGE, std::errc::filename_too_long, ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win_error_code(c.error), c.cause) << c.error;
    const Status failed = win_failure(c.error, ": C:\\x");
    EXPECT_TRUE(failed.is(c.cause)) << c.error;
    // The message must equal the one made from the errno value with the same suffix, so the same
    // failure reads alike whichever kind of code it came from.
    EXPECT_EQ(failed.error(), Status::from_errno(c.errno_value, ": C:\\x").error()) << c.error;
  }
  // Anything else keeps the Win32 code, with the system's text.
  const Status other = win_failure(ERROR_INVALID_HANDLE);
  // The code stays in the system category, so the number can still be looked up as a Win32 error.
  EXPECT_EQ(other.code(), std::error_code(ERROR_INVALID_HANDLE, std::system_category()));
  EXPECT_FALSE(other.error().empty());
  // The system's own message texts end in a line break, which has to be cut off before the text
  // goes into a line of output.
  EXPECT_NE(other.error().back(), '\n');
}

TEST(WinUtil, EveryAbsolutePathGetsThePrefixMadeNormalFirst) {
  // Always the prefix, so a name ending in a dot or a blank is kept, and any length passes.
  const std::wstring deep(300, L'a');
  struct Case {
    std::wstring in;
    std::wstring out;
  };
  const Case cases[] = {
      {L"C:\\short\\notes.", L"\\\\?\\C:\\short\\notes."},
      {L"C:\\x\\" + deep, L"\\\\?\\C:\\x\\" + deep},
      // The prefix turns normalisation off, so it is done first.
      {L"C:/x/./y/../" + deep, L"\\\\?\\C:\\x\\" + deep},
      {L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
  };
  for (const Case& c : cases) EXPECT_EQ(long_path(fs::path(c.in)), c.out);
  // A relative path is taken from the working folder.
  const std::wstring relative = long_path(fs::path(L"relative\\file.txt"));
  // Only the end is compared, as the front depends on where the tests are run.
  EXPECT_TRUE(relative.ends_with(L"relative\\file.txt")) << narrow(relative);
}

TEST(WinUtil, Utf8AndUtf16RoundTrip) {
  // The last character lies above U+FFFF, so it takes two UTF-16 units and four UTF-8 bytes; the
  // others need one unit each.
  const std::string text = "病毒 ✅ Straße 😀";
  EXPECT_EQ(wide(text), L"病毒 ✅ Straße \U0001F600");
  EXPECT_EQ(narrow(wide(text)), text);
  EXPECT_EQ(wide(""), L"");
  EXPECT_EQ(narrow(L""), "");
  // A byte that is not UTF-8 becomes U+FFFD and the text goes on after it; wide does not fail. The
  // literal is split because "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(wide("a\xff"
                 "b"),
            L"a\uFFFDb");
}

TEST(Digest, KnownValuesAndChunkedFilesAgree) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");

  Sandbox box;
  std::string content;
  // As 7 is odd, i * 7 passes through all 256 byte values in every 256 steps. The content thus
  // holds nulls, line breaks and Ctrl-Z, which a read in text mode would change or stop at.
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i * 7));
  // A Chinese name, which the ANSI code page could not spell.
  const fs::path file = box.write(utf8_path("病毒样本.exe"), content);
  // The result has two layers: an error if the file cannot be read, and an empty optional if it is
  // no regular file. Both are checked before the digests are used.
  const auto both = digest_regular_file(file, true);
  ASSERT_TRUE(both.ok()) << both.error();
  ASSERT_TRUE(both.value().has_value());
  EXPECT_EQ(both.value()->md5, md5_hex(content));
  EXPECT_EQ(both.value()->sha256, sha256_hex(content));
  // With false only the MD5 is worked out, and the SHA-256 is left as an empty string.
  const auto md5_only = digest_regular_file(file, false);
  ASSERT_TRUE(md5_only.ok() && md5_only.value());
  EXPECT_EQ(md5_only.value()->md5, md5_hex(content));
  EXPECT_TRUE(md5_only.value()->sha256.empty());
  const auto empty = digest_regular_file(box.write("empty.exe", ""), true);
  ASSERT_TRUE(empty.ok() && empty.value());
  EXPECT_EQ(empty.value()->md5, md5_hex(""));
  EXPECT_EQ(empty.value()->sha256, sha256_hex(""));
}

// The same reader is reached in two ways: by a bare name taken from a given folder, and by a whole
// path with CURRENT_FOLDER in the folder's place.
TEST(Digest, ReadsTheEntryOfAHeldFolderAndAWholePath) {
  Sandbox box;
  const fs::path folder = box.path() / utf8_path("文件夹");
  box.write(folder / utf8_path("样本.dll"), "inside");
  const WinFolder held{folder, nullptr};
  const fs::path name = utf8_path("样本.dll");
  const auto at = digest_regular_file_at(&held, name.c_str(), true);
  ASSERT_TRUE(at.ok()) << at.error();
  ASSERT_TRUE(at.value());
  EXPECT_EQ(at.value()->sha256, sha256_hex("inside"));
  const fs::path whole = folder / name;
  const auto current = digest_regular_file_at(CURRENT_FOLDER, whole.c_str(), false);
  ASSERT_TRUE(current.ok() && current.value());
  EXPECT_EQ(current.value()->md5, md5_hex("inside"));

  // A path longer than MAX_PATH is read through the long form (made and removed here with
  // the long form too: std::filesystem does not reach it).
  std::vector<fs::path> folders;
  fs::path deep = box.path();
  // Each level adds a name of 50 characters and a separator, so six levels add 306 and pass
  // MAX_PATH, which is 260, wherever the sandbox lies.
  for (int i = 0; i < 6; ++i) {
    deep /= std::wstring(50, static_cast<wchar_t>(L'a' + i));
    // Kept in the order they are made, so that going backwards below removes each folder after the
    // one inside it.
    folders.push_back(deep);
    ASSERT_TRUE(::CreateDirectoryW(long_path(deep).c_str(), nullptr)) << ::GetLastError();
  }
  const fs::path deep_file = deep / "deep.exe";
  ASSERT_GT(deep_file.native().size(), static_cast<std::size_t>(MAX_PATH));
  const HANDLE h = ::CreateFileW(long_path(deep_file).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(h, "deep", 4, &written, nullptr));
  ::CloseHandle(h);
  // The result is only kept here and is checked after the clean-up. An assertion at this point
  // would return from the test and leave the deep folders behind.
  const auto long_one = digest_regular_file(deep_file, false);
  ::DeleteFileW(long_path(deep_file).c_str());
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    ::RemoveDirectoryW(long_path(*it).c_str());
  }
  ASSERT_TRUE(long_one.ok()) << long_one.error();
  ASSERT_TRUE(long_one.value());
  EXPECT_EQ(long_one.value()->md5, md5_hex("deep"));
}

TEST(Digest, OpensOnlyRegularFilesAndSharesThemWithWriters) {
  Sandbox box;
  // A folder and a device are told apart and never read.
  for (const fs::path& not_file : {box.path(), fs::path(L"NUL"), fs::path(L"\\\\.\\NUL")}) {
    // Something that is no regular file is not an error: the call succeeds with an empty optional.
    // A missing file, tried next, fails instead, so callers can tell the two apart.
    const auto result = digest_regular_file(not_file, true);
    ASSERT_TRUE(result.ok()) << not_file << ": " << result.error();
    EXPECT_FALSE(result.value().has_value()) << not_file;
  }
  const auto missing = digest_regular_file(box.path() / "missing.exe", false);
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.is(std::errc::no_such_file_or_directory)) << missing.error();
  // Windows gives one code for a missing file and another for a missing folder above it; both must
  // arrive as the same cause.
  const auto below_missing = digest_regular_file(box.path() / "none" / "x.exe", false);
  EXPECT_TRUE(below_missing.is(std::errc::no_such_file_or_directory)) << below_missing.error();

  // A file another program holds open for writing and deleting is read all the same.
  const fs::path file = box.write("busy.log", "written");
  // The writer allows others to read, write and delete. That is only half of what is needed, as
  // the reader must in turn allow the writing that is already going on.
  const HANDLE writer = ::CreateFileW(file.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Read while the writer's handle is still open. If the digest opened the file without sharing it
  // for writing, this would end in a sharing violation.
  const auto busy = digest_regular_file(file, false);
  ::CloseHandle(writer);
  ASSERT_TRUE(busy.ok()) << busy.error();
  ASSERT_TRUE(busy.value());
  EXPECT_EQ(busy.value()->md5, md5_hex("written"));
}

// Wine's ntdll exports this function and the one of Windows does not. The module is loaded in
// every process, so it is looked up without loading it.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Digest, LeavesTheAccessTimeAsItWas) {
  if (under_wine()) {
    GTEST_SKIP() << "needs Windows: Wine reads through Linux, whose kernel renews the access time";
  }
  Sandbox box;
  const fs::path file = box.write("scanned.exe", std::string(10000, 'q'));
  // The right to write attributes is enough for SetFileTime, so the data is not touched while the
  // time is set up.
  const HANDLE h = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Read ten days ago.
  ULARGE_INTEGER old{};
  FILETIME now_time;
  ::GetSystemTimeAsFileTime(&now_time);
  // A FILETIME comes in two halves of 32 bits. Joined in QuadPart they can be reckoned with as one
  // number: ten days are 10 * 86400 * 10000000 = 8640000000000 steps of 100 ns.
  old.LowPart = now_time.dwLowDateTime;
  old.HighPart = now_time.dwHighDateTime;
  old.QuadPart -= 10ULL * 86400 * 10000000;
  const FILETIME before{old.LowPart, old.HighPart};
  // The second time is the one of the last access; null leaves the times of creation and writing
  // alone. The old date matters, as NTFS may put off an update when the last access was only a
  // short while ago.
  ASSERT_TRUE(::SetFileTime(h, nullptr, &before, nullptr));
  ::CloseHandle(h);
  ASSERT_TRUE(digest_regular_file(file, true).ok());
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.ftLastAccessTime.dwLowDateTime, before.dwLowDateTime);
  EXPECT_EQ(data.ftLastAccessTime.dwHighDateTime, before.dwHighDateTime);
}

// The zone for one test, as msvcrt reads it from TZ.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The value is copied into a string, as the pointer from getenv may no longer hold once the
    // variable is changed.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    _putenv_s("TZ", zone);
    // The C library keeps the zone it has read, so it must be told to read TZ again after each
    // change.
    _tzset();
  }
  ~ZoneGuard() {
    // An empty value removes the variable in this library, which is right for a zone that was not
    // set before.
    _putenv_s("TZ", saved_ ? saved_->c_str() : "");
    _tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TimeFormat, LocalFormatsInAGivenZone) {
  // The sign in TZ is turned round: it tells what to add to local time to get UTC, so -8 stands
  // for eight hours ahead.
  const ZoneGuard in_zone("CST-8");
  // 2024-05-01 09:03:07.9 UTC: 17:03:07 in UTC+8.
  const TimePoint moment =
      TimePoint(std::chrono::seconds(1714554187)) + std::chrono::milliseconds(900);
  // The fraction of 900 ms is cut off, not rounded up to :08. A format letter that is not known
  // and a single percent sign at the end are kept as written, while "%%" gives one sign.
  const std::pair<const char*, std::string> cases[] = {
      {DISPLAY_TIME_FORMAT, "2024-05-01 17:03:07"},
      {FILE_STAMP_FORMAT, "20240501_170307"},
      {SAMPLE_TIME_FORMAT, "17:03:07"},
      {"%F %T", "2024-05-01 17:03:07"},
      {"100%% 时间 %q%", "100% 时间 %q%"},
      {"", ""},
  };
  for (const auto& [format, text] : cases) {
    EXPECT_EQ(format_local_time(moment, format), text) << format;
  }
  // The zone's name is the C library's own (Wine's keeps two letters of "CST").
  const std::time_t seconds = 1714554187;
  std::tm local{};
  ASSERT_EQ(localtime_s(&local, &seconds), 0);
  char zone[64] = {};
  // strftime returns 0 when nothing was written, so the buffer is used only after this.
  ASSERT_GT(std::strftime(zone, sizeof zone, "%Z", &local), 0u);
  EXPECT_EQ(format_local_time(moment, "%H:%M %Z"), std::string("17:03 ") + zone);
  // Single digits are padded, and the year starts a new one at local midnight.
  EXPECT_EQ(format_local_time(TimePoint(std::chrono::seconds(1704038645)), DISPLAY_TIME_FORMAT),
            "2024-01-01 00:04:05");
  // The fields count years from 1900 and months from 0, so 124 is 2024 and 4 is May.
  const std::tm fields = local_calendar(1714554187);
  EXPECT_EQ(fields.tm_year, 124);
  EXPECT_EQ(fields.tm_mon, 4);
  EXPECT_EQ(fields.tm_mday, 1);
  EXPECT_EQ(fields.tm_hour, 17);
  EXPECT_EQ(fields.tm_wday, 3);  // a Wednesday
  EXPECT_DOUBLE_EQ(to_epoch_seconds(moment), 1714554187.9);
}

TEST(TimeFormat, FileTimesCountFrom1970) {
  Sandbox box;
  const fs::path file = box.write("f.txt", "x");
  // FILETIME counts 100 ns from 1601.
  const std::uint64_t ticks = (1714554187ULL + 11644473600ULL) * 10000000ULL;
  // The cast keeps the lower 32 bits and the shift brings down the upper ones. The number is
  // 1714554187 + 11644473600 = 13359027787 seconds, each of 10000000 ticks.
  const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const HANDLE h = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Only the last of the three times, that of writing, is set.
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &when));
  ::CloseHandle(h);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(file_time_to_system(fs::last_write_time(file))),
            1714554187);
}

// Redirects a standard stream to a file for the test's length.
class CaptureStream {
 public:
  // The old handle is taken before the new one is set. Flushing first sends text still waiting to
  // the stream it was meant for, and not into this file.
  CaptureStream(DWORD stream, const fs::path& file)
      : stream_(stream), old_(::GetStdHandle(stream)) {
    (void)console_flush(std::chrono::seconds(10));  // the console writes on its own thread
    handle_ = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                            nullptr);
    ::SetStdHandle(stream_, handle_);
  }
  ~CaptureStream() { finish(); }
  // The order counts: waiting text is written while the file is still the stream, then the old
  // handle is put back, and only then is the file closed. So the stream never names a closed
  // handle. Clearing handle_ makes a second call, as from the destructor, do nothing.
  void finish() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    (void)console_flush(std::chrono::seconds(10));
    ::SetStdHandle(stream_, old_);
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  DWORD stream_;
  HANDLE old_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST(Console, WritesUtf8BytesToARedirectedStreamWithoutCarriageReturns) {
  Sandbox box;
  const fs::path out_file = box.path() / "out.txt";
  const fs::path err_file = box.path() / "err.txt";
  {
    // The inner block ends both captures before the files are read, as the text is sure to be
    // there only after their flush.
    CaptureStream out(STD_OUTPUT_HANDLE, out_file);
    CaptureStream err(STD_ERROR_HANDLE, err_file);
    console_line("✅ 扫描完成: 发现 0 个威胁");
    console_write("请输入: ");
    // Ends the line that console_write left open, so the prompt and this break come out as one
    // line.
    console_line("");
    console_error("❌ 失败");
  }
  EXPECT_EQ(read_text(out_file), "✅ 扫描完成: 发现 0 个威胁\n请输入: \n");
  EXPECT_EQ(read_text(err_file), "❌ 失败\n");
}

// Four threads write 25 lines each, which makes the 100 expected below. At more than 5000 bytes a
// line, output written in pieces would be likely to show up mixed.
TEST(Console, LinesFromManyThreadsStayWhole) {
  Sandbox box;
  const fs::path out_file = box.path() / "out.txt";
  const std::string long_line(5000, 'x');
  {
    CaptureStream out(STD_OUTPUT_HANDLE, out_file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // The thread's number is captured by value, as t goes on changing while the thread runs. The
      // rest may be taken by reference, because the threads are joined before any of it goes.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) console_line("✅ " + std::to_string(t) + " " + long_line);
      });
    }
    // Must come before the capture ends, or late lines would go to the old stream.
    for (auto& t : threads) t.join();
  }
  const std::string out = read_text(out_file);
  testing::expect_whole_lines(out, long_line, 100u);
}

// Kept from being inlined, so that it has a frame of its own in the trace.
[[gnu::noinline]] std::string trace_from_here() { return current_stack_trace(1); }

TEST(FailureTrace, FramesAreModuleOffsetsOneALine) {
  const std::string trace = trace_from_here();
  ASSERT_FALSE(trace.empty());
  std::istringstream lines(trace);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the prefix.
    EXPECT_EQ(line.rfind("  at ", 0), 0u) << line;
    // A frame outside every module is still told by its address.
    EXPECT_TRUE(line.find("+0x") != std::string::npos || line.rfind("  at ? [", 0) == 0) << line;
  }
  // One frame alone would mean that the walk stopped before it reached a caller.
  EXPECT_GE(count, 2);
  // The first frame is this test program's, by its name.
  EXPECT_NE(trace.substr(0, trace.find('\n')).find(".exe+0x"), std::string::npos) << trace;

  // The trace starts with its heading and the first frame, and also tells the error's full type
  // name with its message. The form for an unknown failure takes no error and so has neither to
  // tell.
  const std::string text = failure_trace(TracedError("磁盘已满"));
  EXPECT_EQ(text.rfind("Traceback (most recent call first):\n  at ", 0), 0u) << text;
  EXPECT_NE(text.find("quillo::TracedError: 磁盘已满\n"), std::string::npos) << text;
  EXPECT_NE(failure_trace_unknown().find("unknown failure\n"), std::string::npos);
}

TEST(KnownFolders, OnlyAnAbsoluteHomeCounts) {
  struct Case {
    const char* home_variable;
    std::string account;
    fs::path chosen;
  };
  const Case cases[] = {
      {"C:\\Users\\u", "C:\\Users\\acct", L"C:\\Users\\u"},
      {"d:/home/u", "C:\\Users\\acct", L"d:/home/u"},
      {"\\\\server\\share\\u", "", L"\\\\server\\share\\u"},
      {nullptr, "C:\\Users\\acct", L"C:\\Users\\acct"},
      {"", "C:\\Users\\acct", L"C:\\Users\\acct"},
      // Relative to the working folder, or to the current drive: neither counts.
      {"Users\\u", "C:\\Users\\acct", L"C:\\Users\\acct"},
      {"C:Users\\u", "C:\\Users\\acct", L"C:\\Users\\acct"},
      {"\\Users\\u", "C:\\Users\\acct", L"C:\\Users\\acct"},
      {"/home/u", "", L""},
      {"Users\\u", "relative", L""},
      {nullptr, "", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_home(c.home_variable, c.account), c.chosen)
        << (c.home_variable ? c.home_variable : "(unset)") << " / " << c.account;
  }
}

// Sets all the variables that are looked at, so the folders compared below do not depend on the
// account running the tests. The Windows folder is the exception and is asked from the system.
TEST(KnownFolders, ComeFromTheEnvironment) {
  EnvironmentGuard env;
  env.set("USERPROFILE", "C:\\users\\测试");
  env.set("TEMP", "C:\\users\\测试\\temp_env");
  env.set("APPDATA", "C:\\users\\测试\\Roaming");
  env.set("LOCALAPPDATA", "C:\\users\\测试\\Local");
  env.set("SystemDrive", "C:");
  const KnownFolders f = KnownFolders::from_environment();
  const fs::path home = utf8_path("C:\\users\\测试");
  EXPECT_EQ(f.home, home);
  EXPECT_EQ(f.data_folder, home / ".quillosecurity");
  EXPECT_EQ(f.temp, "C:\\users\\测试\\temp_env");
  EXPECT_EQ(f.appdata, "C:\\users\\测试\\Roaming");
  EXPECT_EQ(f.config_home, utf8_path("C:\\users\\测试\\Roaming"));
  const fs::path local = utf8_path("C:\\users\\测试\\Local");
  EXPECT_EQ(f.data_home, local);
  EXPECT_EQ(f.cache_folder, local / L"Quillo\\cache");
  EXPECT_EQ(f.user_temp, local / "Temp");
  wchar_t windows_buffer[MAX_PATH];
  // The call fills the buffer and returns the length without the null. Both are arguments of the
  // string, which is built only after the call has been made.
  const fs::path windows(
      std::wstring(windows_buffer, ::GetWindowsDirectoryW(windows_buffer, MAX_PATH)));
  EXPECT_EQ(f.system_temp, windows / "Temp");
  EXPECT_EQ(f.system_logs, windows / "Logs");
  // "C:" alone would mean the current folder on that drive, so the root's backslash must have been
  // added.
  EXPECT_EQ(f.system_drive, fs::path(L"C:\\"));
  // Only looked for among the roots, as a machine may have more drives.
  EXPECT_NE(std::find(f.drive_roots.begin(), f.drive_roots.end(), fs::path(L"C:\\")),
            f.drive_roots.end());
  EXPECT_TRUE(f.mount_table.empty());
  EXPECT_EQ(f.browser_caches,
            (std::vector<fs::path>{local / L"Microsoft\\Windows\\INetCache",
                                   local / L"Google\\Chrome\\User Data\\Default\\Cache",
                                   local / L"Mozilla\\Firefox\\Profiles"}));
  EXPECT_EQ(f.log_folders, (std::vector<fs::path>{windows / "Logs", windows / L"System32\\LogFiles",
                                                  local / L"Microsoft\\Windows\\Logs"}));
  EXPECT_TRUE(f.home_problem.empty());
  EXPECT_TRUE(f.ignored_home.empty());
  EXPECT_EQ(environment_text("USERPROFILE"), "C:\\users\\测试");
  env.unset("QUILLO_UNSET_VARIABLE");
  EXPECT_EQ(environment_text("QUILLO_UNSET_VARIABLE"), "");
  // A value of 5000 characters must come back whole, neither cut nor empty.
  const std::string long_value(5000, 'v');
  env.set("QUILLO_LONG_VARIABLE", long_value);
  EXPECT_EQ(environment_text("QUILLO_LONG_VARIABLE"), long_value);
}

TEST(KnownFolders, ARelativeProfileIsPassedOverForTheAccountsOwn) {
  EnvironmentGuard env;
  env.set("USERPROFILE", "users\\relative");
  env.unset("LOCALAPPDATA");
  env.unset("APPDATA");
  env.unset("SystemDrive");
  const KnownFolders f = KnownFolders::from_environment();
  // The value passed over is kept, so that it can be told to the user. It is no home_problem, as
  // the account's own folder was found in its place.
  EXPECT_EQ(f.ignored_home, "users\\relative");
  // Wine's profile folder of the account.
  ASSERT_FALSE(f.home.empty());
  EXPECT_TRUE(f.home.is_absolute()) << f.home;
  EXPECT_TRUE(f.home_problem.empty());
  EXPECT_EQ(f.data_folder, f.home / ".quillosecurity");
  // The known folders stand in for the variables.
  EXPECT_TRUE(f.data_home.is_absolute()) << f.data_home;
  EXPECT_TRUE(f.config_home.is_absolute()) << f.config_home;
  EXPECT_EQ(f.user_temp, f.data_home / "Temp");
  // With SystemDrive unset the drive still gets a value.
  EXPECT_EQ(f.system_drive, fs::path(L"C:\\"));
}

// Here the folders come from the home that is passed in, not from the environment. The appdata
// argument is only kept as given: config_home is built from the home and does not become D:\a.
TEST(KnownFolders, UnderAHomeFollowTheWindowsLayout) {
  const fs::path home = L"D:\\box\\home";
  const KnownFolders f = KnownFolders::under_home(home, "D:\\t", "D:\\a");
  EXPECT_EQ(f.data_folder, home / ".quillosecurity");
  EXPECT_EQ(f.temp, "D:\\t");
  EXPECT_EQ(f.appdata, "D:\\a");
  EXPECT_EQ(f.config_home, home / L"AppData\\Roaming");
  EXPECT_EQ(f.data_home, home / L"AppData\\Local");
  EXPECT_EQ(f.cache_folder, home / L"AppData\\Local\\Quillo\\cache");
  EXPECT_EQ(f.user_temp, home / L"AppData\\Local\\Temp");
  ASSERT_EQ(f.browser_caches.size(), 3u);
  EXPECT_EQ(f.browser_caches[0], home / L"AppData\\Local\\Microsoft\\Windows\\INetCache");
  ASSERT_EQ(f.log_folders.size(), 3u);
  // The system's logs belong to the machine, so this entry does not lie below the home.
  EXPECT_EQ(f.log_folders[0], f.system_logs);
}

// The same object is asked throughout, because the processor shares need an earlier reading to
// compare with. The values differ between machines, so mostly ranges and relations between them
// are checked.
TEST(Metrics, ReadingsOfThisMachineAreInRange) {
  const std::shared_ptr<Metrics> metrics = make_system_metrics(KnownFolders::under_home(L"C:\\x"));
  const CpuTimes first = metrics->cpu_times();
  EXPECT_GT(first.total, 0u);
  EXPECT_LE(first.busy, first.total);
  // Some work, so that time passes on the processor.
  volatile double sink = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) sink = sink + 1.0;
  const CpuTimes second = metrics->cpu_times();
  // The total has to grow, as time has passed. The busy part may only not go back, since its
  // counter can be too coarse to show a short piece of work.
  EXPECT_GT(second.total, first.total);
  EXPECT_GE(second.busy, first.busy);
  const double share = cpu_percent_between(first, second);
  EXPECT_GE(share, 0.0);
  EXPECT_LE(share, 100.0);

  const MemoryTotals memory = metrics->memory();
  EXPECT_GT(memory.total, 0u);
  EXPECT_LE(memory.available, memory.total);
  EXPECT_EQ(memory.used, memory.total - memory.available);
  EXPECT_GE(memory.percent, 0.0);
  EXPECT_LE(memory.percent, 100.0);

  const std::vector<Partition> partitions = metrics->partitions();
  ASSERT_FALSE(partitions.empty());
  // Three characters are a letter, a colon and a backslash: a root, not a drive alone.
  EXPECT_EQ(partitions.front().mountpoint.native().size(), 3u);  // "C:\"
  const Result<DiskUsage> disk = metrics->disk_usage(L"C:\\");
  ASSERT_TRUE(disk.ok()) << disk.error();
  EXPECT_GT(disk.value().total, 0u);
  EXPECT_GE(disk.value().total, disk.value().used);
  EXPECT_GE(disk.value().percent, 0.0);
  EXPECT_LE(disk.value().percent, 100.0);
  // A drive that is not there must be an error and not a usage of zero. The test relies on the
  // machine having no drive Q:.
  const Result<DiskUsage> no_disk = metrics->disk_usage(L"Q:\\nowhere");
  EXPECT_FALSE(no_disk.ok());

  (void)metrics->network();  // any sum is in range; it must only not fail

  const int own = static_cast<int>(::GetCurrentProcessId());
  // Returns a pointer into the rows it is given, or null. The listing must therefore live as long
  // as the pointer is used, which is why both listings are kept in variables.
  const auto find_own = [&](const std::vector<ProcessRow>& rows) -> const ProcessRow* {
    for (const ProcessRow& row : rows) {
      if (row.pid == own) return &row;
    }
    return nullptr;
  };
  const std::vector<ProcessRow> listed = metrics->processes();
  const ProcessRow* mine = find_own(listed);
  ASSERT_NE(mine, nullptr);
  ASSERT_TRUE(mine->name.has_value());
  EXPECT_NE(mine->name->find(".exe"), std::string::npos) << *mine->name;
  ASSERT_TRUE(mine->cpu.has_value());
  // A share is the time used between two listings, so the first one can only give zero.
  EXPECT_EQ(*mine->cpu, 0.0);  // nothing to compare with yet
  ASSERT_TRUE(mine->memory.has_value());
  EXPECT_GT(*mine->memory, 0.0);
  EXPECT_LE(*mine->memory, 100.0);
  // Busy for a while: the next listing gives this process a share of the time.
  const auto busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < busy_until) sink = sink + 1.0;
  // The second listing on the same object is measured against the first. The 300 ms of work in
  // between must show as more than zero.
  const std::vector<ProcessRow> relisted = metrics->processes();
  const ProcessRow* again = find_own(relisted);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->cpu.has_value());
  EXPECT_GT(*again->cpu, 0.0);
  EXPECT_FALSE(metrics->process_names().empty());

  const HostInfo host = metrics->host();
  EXPECT_EQ(host.platform, "Windows");
  EXPECT_FALSE(host.version.empty());
  EXPECT_EQ(host.architecture, "64bit");
  EXPECT_FALSE(host.processor.empty());
  EXPECT_FALSE(host.hostname.empty());
  const CpuInfo cpu = metrics->cpu_info();
  EXPECT_GE(cpu.logical_cores, 1);
  // The number of physical cores may be unknown and is then not checked. Where it is known it
  // cannot exceed the logical cores, as one core may run several threads.
  if (cpu.physical_cores) {
    EXPECT_GE(*cpu.physical_cores, 1);
    EXPECT_LE(*cpu.physical_cores, cpu.logical_cores);
  }
}

}  // namespace
}  // namespace quillo
