// Failures and their causes, digests, lower case, time formats and console lines.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/digest.h"
#include "platform/file_lock.h"
#include "platform/file_move.h"
#include "platform/fs_ops.h"
#include "platform/hash64.h"
#include "platform/known_folders.h"
#include "platform/log_tail.h"
#include "platform/result.h"
#include "platform/text_case.h"
#include "platform/time_format.h"
#include "support/console_lines.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

// The cause a failure carries, from the platform or from our own codes, beside its text.
TEST(Status, CarriesItsCauseBesideTheUnchangedText) {
  Sandbox box;
  const fs::path file = box.write("file.txt", "x");
  const fs::path other = box.write("other.txt", "y");
  const fs::path fifo = box / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // `fail` is run only in the loop below. The lambdas hold the sandbox and its paths by reference,
  // so those must outlive the table.
  struct Case {
    const char* label;
    std::function<Status()> fail;
    std::string text;
    // The rows that give a QuilloError rely on its implicit conversion to std::error_code, which
    // needs the enum registered as an error code enum.
    std::error_code cause;
  };
  // The rows run in order on the same files, and the refused move must leave both in place for the
  // checks at the end. "file.txt" holds one byte, so a limit of 0 is enough to make it too large.
  // A failure made from an empty text still gets a message, but its code stays empty.
  const Case cases[] = {
      {"errno with a suffix", [] { return Status::from_errno(ENOENT, ": /x"); },
       "No such file or directory: /x", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"a move onto a file that exists", [&] { return move_no_replace(file, other); },
       "File exists", std::make_error_code(std::errc::file_exists)},
      // std::filesystem's codes compare with the generic causes too.
      {"a folder below a file", [&] { return create_folders(file / "sub"); },
       std::make_error_code(std::errc::not_a_directory).message(),
       std::make_error_code(std::errc::not_a_directory)},
      {"a missing file read", [&] { return read_file_bytes(box / "missing").status(); },
       "No such file or directory", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"a FIFO read", [&] { return read_file_bytes(fifo).status(); }, "不是普通文件",
       QuilloError::not_regular_file},
      {"a file over the limit", [&] { return read_file_bytes(file, 0).status(); },
       "文件过大 (1 字节，上限 0 字节)", QuilloError::too_large},
      {"a log that is not UTF-8",
       [&] { return read_log_tail(box.write("bad.log", "ok\n\xff\n")).status(); },
       "第 2 行不是有效的 UTF-8 文本", QuilloError::not_valid_utf8},
      {"text alone", [] { return Status::failure(""); }, "未知错误", std::error_code()},
  };
  for (const Case& c : cases) {
    const Status failed = c.fail();
    EXPECT_FALSE(failed) << c.label;
    EXPECT_EQ(failed.error(), c.text) << c.label;
    EXPECT_EQ(failed.code(), c.cause) << c.label << ": " << failed.code().message();
    // A Result made from the failure keeps both, and hands them back.
    const Result<int> carried = Result<int>::failure(failed);
    // The failure passes from a Status into a Result<int> and back through status(); losing the
    // cause on either way would break callers that decide by is() and not by the text.
    EXPECT_EQ(carried.error(), c.text) << c.label;
    EXPECT_EQ(carried.code(), c.cause) << c.label;
    EXPECT_EQ(carried.status().code(), c.cause) << c.label;
  }
  // Both files stay where they were after the refused move.
  EXPECT_EQ(testing::read_text(file), "x");
  EXPECT_EQ(testing::read_text(other), "y");
}

TEST(Status, IsTellsCausesApartAndSuccessHasNone) {
  const Status exists = Status::from_errno(EEXIST);
  EXPECT_TRUE(exists.is(std::errc::file_exists));
  EXPECT_FALSE(exists.is(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(exists.is(QuilloError::too_large));
  // Our codes are not errno values of the same number.
  const Status large = Status::failure("big", QuilloError::too_large);
  EXPECT_TRUE(large.is(QuilloError::too_large));
  // The cast makes an errc with the very number of too_large. Only the error category tells the
  // two apart, so a comparison of bare numbers would fail here.
  EXPECT_FALSE(large.is(static_cast<std::errc>(static_cast<int>(QuilloError::too_large))));
  // A failure with text alone has no cause and so must not match one.
  EXPECT_FALSE(Status::failure("text").is(std::errc::file_exists));

  // A default Status is success, which is why the callbacks further down return Status{} to go on.
  const Status ok;
  EXPECT_TRUE(ok);
  EXPECT_EQ(ok.error(), "");
  EXPECT_FALSE(ok.code());
  EXPECT_FALSE(ok.is(std::errc::file_exists));
  const Result<int> value = 7;
  EXPECT_TRUE(value);
  EXPECT_EQ(value.error(), "");
  EXPECT_FALSE(value.code());
  EXPECT_TRUE(value.status());
  // A Result made from errno holds no value, and its status() must be a failure as well.
  EXPECT_FALSE(Result<int>::from_errno(EACCES).status().ok());
  EXPECT_TRUE(Result<int>::from_errno(EACCES).is(std::errc::permission_denied));
}

TEST(Digest, KnownValuesAndChunkedFilesAgree) {
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sandbox box;
  std::string content;
  // Narrowing to char keeps the low eight bits. As 7 is odd, each run of 256 bytes holds every
  // byte value once, NUL and those above 127 included.
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i * 7));
  const auto file = box.write("big.bin", content);
  const auto both = digest_regular_file(file, true);
  // Two layers: the Result fails when the file cannot be read, and the optional inside it is empty
  // when the path is no regular file.
  ASSERT_TRUE(both.ok());
  ASSERT_TRUE(both.value().has_value());
  EXPECT_EQ(both.value()->md5, md5_hex(content));
  EXPECT_EQ(both.value()->sha256, sha256_hex(content));
  const auto md5_only = digest_regular_file(file, false);
  // Without the second digest asked for, sha256 is left empty and is not an error.
  EXPECT_TRUE(md5_only.value()->sha256.empty());
  // An empty file is a regular one and gets the digest of no bytes.
  const auto empty = digest_regular_file(box.write("empty.exe", ""), false);
  EXPECT_EQ(empty.value()->md5, md5_hex(""));
}

TEST(Digest, OpensOnlyRegularFiles) {
  Sandbox box;
  const auto fifo = box / "pipe.exe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader of a pipe with no writer would wait forever; this must return at once.
  const auto result = digest_regular_file(fifo, true);
  // A FIFO is a success without a value, while the missing file below is a failure. Callers have
  // to check both layers before they read a digest.
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().has_value());
  const auto missing = digest_regular_file(box / "missing.exe", false);
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file"), std::string::npos);
}

// A file read in parts comes whole and in order, in parts no larger than a mebibyte; the
// taker may stop it, and what is no regular file or too large is refused unread.
TEST(ReadFileParts, HandsTheFileOnInOrderAndStopsWhenTold) {
  Sandbox box;
  std::string content;
  // i * 13 alone would repeat every 256 bytes, and two parts of 1 MiB could change places unseen.
  // With i / 7 added the pattern repeats every 448 bytes, which does not divide 1 MiB, so a swap
  // shows.
  for (int i = 0; i < 2'600'000; ++i) content.push_back(static_cast<char>(i * 13 + i / 7));
  const auto file = box.write("cache.bin", content);
  std::string joined;
  std::size_t largest = 0;
  // `size` is that of the whole file and is the same at every call, not the length of the part.
  // UINTMAX_MAX as the limit lets any size through.
  ASSERT_TRUE(read_file_parts(file, UINTMAX_MAX, [&](std::string_view part, std::uintmax_t size) {
                EXPECT_EQ(size, content.size());
                largest = std::max(largest, part.size());
                joined.append(part);
                return Status{};
              }).ok());
  EXPECT_EQ(joined, content);
  EXPECT_LE(largest, std::size_t{1} << 20);

  int parts = 0;
  // 2,600,000 bytes in parts of at most 1,048,576 take three calls or more, so stopping at the
  // second leaves some unread. The count of 2 then shows that the taker is not called again, and
  // its own failure is what comes back.
  const Status stopped = read_file_parts(file, UINTMAX_MAX, [&](std::string_view, std::uintmax_t) {
    return ++parts == 2 ? Status::failure("enough") : Status{};
  });
  EXPECT_EQ(stopped.error(), "enough");
  EXPECT_EQ(parts, 2);

  // Fails the test if it is called at all, which proves that the refusals below come before the
  // first part.
  const auto take_none = [](std::string_view, std::uintmax_t) {
    ADD_FAILURE() << "nothing should be handed on";
    return Status{};
  };
  // One byte below the real size, the nearest limit that must refuse the file.
  EXPECT_TRUE(read_file_parts(file, content.size() - 1, take_none).is(QuilloError::too_large));
  const auto fifo = box / "pipe.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(read_file_parts(fifo, UINTMAX_MAX, take_none).is(QuilloError::not_regular_file));
  EXPECT_TRUE(read_file_parts(box / "missing.bin", UINTMAX_MAX, take_none)
                  .is(std::errc::no_such_file_or_directory));
}

// A checksum taken in parts, cut anywhere, is the checksum of the whole; any one changed
// byte changes it.
TEST(Checksum64, AnyCutIntoPartsGivesTheWholesAndAnyChangedByteAnother) {
  // Sizes and cuts lie on and around 32 and its multiples, so parts end before, on and after those
  // places. With size 0 nothing is added, and finish() on a fresh object must equal the checksum
  // of an empty text.
  for (const std::size_t size : {0, 1, 8, 31, 32, 33, 64, 100, 1000}) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 31 + 5));
    const std::uint64_t whole = checksum64(bytes);
    for (const std::size_t cut : {1, 7, 32, 33, 500}) {
      Checksum64 parts;
      for (std::size_t at = 0; at < size; at += cut) {
        // substr shortens the last part by itself: 100 bytes cut by 33 give 33, 33, 33 and 1.
        parts.add(std::string_view(bytes).substr(at, cut));
      }
      EXPECT_EQ(parts.finish(), whole) << size << " cut " << cut;
    }
    for (std::size_t i = 0; i < size; ++i) {
      std::string changed = bytes;
      // Flips a single bit, so the byte surely differs from what it was; `changed` is copied anew
      // for each position.
      changed[i] ^= 0x20;
      EXPECT_NE(checksum64(changed), whole) << size << " byte " << i;
    }
  }
  // One zero byte and no bytes at all must differ, so the length has to count and not only the sum
  // of the values.
  EXPECT_NE(checksum64(std::string(1, '\0')), checksum64(""));
}

TEST(KnownFolders, OnlyAnAbsoluteHomeCounts) {
  struct Case {
    const char* home_variable;
    std::string account;
    std::filesystem::path chosen;
  };
  // An absolute HOME wins, otherwise the account's folder is taken if that is absolute, and if
  // neither is, the path is empty. Callers must expect the empty path.
  const Case cases[] = {
      {"/home/u", "/home/acct", "/home/u"},
      {nullptr, "/home/acct", "/home/acct"},
      {"", "/home/acct", "/home/acct"},
      // A relative HOME would put the data folder below whatever the working folder is.
      {".", "/home/acct", "/home/acct"},
      {"home/u", "/home/acct", "/home/acct"},
      {"home/u", "", ""},
      {"home/u", "relative", ""},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_home(c.home_variable, c.account), c.chosen)
        << (c.home_variable ? c.home_variable : "(unset)") << " / " << c.account;
  }
}

TEST(KnownFolders, TheCacheFolderIsBelowXdgCacheHomeWhenAbsolute) {
  // The fallback rows are built from the real HOME, which this test leaves alone.
  const std::string home = environment_text("HOME");
  // Kept because the loop changes the environment of the whole process, which later tests share.
  const std::string saved = environment_text("XDG_CACHE_HOME");
  struct Case {
    const char* value;  // null: unset
    std::filesystem::path chosen;
  };
  const Case cases[] = {
      {"/box/cache", "/box/cache/quillo"},
      {"relative/cache", std::filesystem::path(home) / ".cache/quillo"},
      {"", std::filesystem::path(home) / ".cache/quillo"},
      {nullptr, std::filesystem::path(home) / ".cache/quillo"},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("XDG_CACHE_HOME", c.value, 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    // EXPECT and not ASSERT: a mismatch must not leave the test before the variable is put back.
    EXPECT_EQ(KnownFolders::from_environment().cache_folder, c.chosen)
        << (c.value ? c.value : "(unset)");
  }
  // An empty text here means unset or set to nothing. Both end up unset, which gives the same
  // cache folder, as the last two rows show.
  if (saved.empty()) {
    ::unsetenv("XDG_CACHE_HOME");
  } else {
    ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  }
  // The folder comes from the home handed in, even where XDG_CACHE_HOME is set around the test.
  EXPECT_EQ(KnownFolders::under_home("/box/home").cache_folder, "/box/home/.cache/quillo");
}

TEST(FileLock, HeldUntilReleasedAndFreeAfterTheHolderEnds) {
  testing::Sandbox box;
  const auto lock_file = box / "x.lock";
  // Three answers are possible: a failed Result, a Result with an empty optional when someone else
  // has the lock, and one that holds the lock.
  Result<std::optional<FileLock>> first = FileLock::try_acquire(lock_file);
  ASSERT_TRUE(first && first.value() && first.value()->held());
  // Another open of the file (as another process would make) does not get it.
  Result<std::optional<FileLock>> second = FileLock::try_acquire(lock_file);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second.value().has_value());
  // Lets go of the lock, without which the child below could not take it.
  first.value().reset();
  // A holder that is killed without letting go frees the lock all the same.
  int held[2];
  // The child writes a byte once it has the lock, and the parent waits for that byte, so the
  // attempt that must fail cannot come too early.
  ASSERT_EQ(pipe(held), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Result<std::optional<FileLock>> mine = FileLock::try_acquire(lock_file);
    // _exit ends the child without running the exit handlers and buffered output it inherited from
    // the test program.
    if (!mine || !mine.value() || write(held[1], "h", 1) != 1) _exit(2);
    // Keeps the lock until the signal comes; the child never releases it itself.
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(held[0], &byte, 1), 1);
  Result<std::optional<FileLock>> while_held = FileLock::try_acquire(lock_file);
  ASSERT_TRUE(while_held);
  EXPECT_FALSE(while_held.value().has_value());
  ::kill(child, SIGKILL);
  int status = 0;
  // kill only sends the signal. Waiting for the child makes sure it has ended and its descriptors
  // are closed before the lock is tried again.
  waitpid(child, &status, 0);
  close(held[0]);
  close(held[1]);
  Result<std::optional<FileLock>> after = FileLock::try_acquire(lock_file);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after.value().has_value());
}

// Cleanup takes a file read lately for one in use, so a scan must not make files look read.
TEST(Digest, LeavesTheAccessTimeAsItWas) {
  Sandbox box;
  // Lets another user pass through the sandbox folder, which the last part of this test needs.
  fs::permissions(box.path(), fs::perms(0755));
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Read ten days ago, written five days ago: a read now renews the access time even on a
  // relatime mount.
  const timespec times[2] = {{now - 10 * 86400, 0}, {now - 5 * 86400, 0}};
  const auto set_back = [&](const fs::path& file) {
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  // lstat reads only the inode, so looking at the access time does not change it.
  const auto access_time = [](const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0);
    return st.st_atim.tv_sec;
  };
  const fs::path probe = box.write("probe.bin", "read me");
  set_back(probe);
  // First proves that a plain read does move the access time here. Where it does not, the check
  // further down would pass whatever the digest code did, so the test is skipped.
  if (testing::read_text(probe) != "read me" || access_time(probe) == times[0].tv_sec) {
    GTEST_SKIP() << "this mount does not renew access times (noatime)";
  }

  const std::string content(10000, 'q');
  const fs::path file = box.write("scanned.exe", content);
  // Readable by everyone, so that a user who does not own it can still take its digest.
  fs::permissions(file, fs::perms(0644));
  // Comes after the write and right before the digest, since any read in between would renew the
  // time.
  set_back(file);
  const auto digests = digest_regular_file(file, true);
  ASSERT_TRUE(digests.ok()) << digests.error();
  EXPECT_EQ(digests.value()->md5, md5_hex(content));
  EXPECT_EQ(access_time(file), times[0].tv_sec);

  // Someone who does not own the file may not keep its access time, but still gets the digest.
  const auto as_nobody = testing::run_as_nobody([&] {
    const auto d = digest_regular_file(file, false);
    // Gives back one text for either outcome, so a failure shows up in the comparison below with
    // its reason.
    return d.ok() && d.value() ? d.value()->md5 : "failed: " + (d.ok() ? "" : d.error());
  });
  if (as_nobody) {
    EXPECT_EQ(*as_nobody, md5_hex(content));
  }
}

TEST(TextCase, LowersLettersAndKeepsInvalidBytes) {
  // Each letter is lowered by itself, so a sigma at the end of a word becomes σ and not the final
  // form ς. A byte that is not valid UTF-8 stays as it is and does not stop the letters after it:
  // \xc3 lacks its continuation byte, yet the X behind it is lowered.
  const std::pair<std::string, std::string> cases[] = {
      {"TrojanKiller.EXE", "trojankiller.exe"},
      {"C:/Users/A/AppData", "c:/users/a/appdata"},
      {"ÄÖÜ Straße ΣΑΣ", "äöü straße σασ"},
      {"开机启动", "开机启动"},
      {std::string("\xff\xfe"
                   "ABC"),
       std::string("\xff\xfe"
                   "abc")},
      {std::string("\xc3\x28"
                   "X"),
       std::string("\xc3\x28"
                   "x")},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower_text(in), out) << in;
  EXPECT_TRUE(is_valid_utf8("中文"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong form
}

TEST(TimeFormat, LocalFormatsAndFileTimes) {
  const char* old_tz = std::getenv("TZ");
  // Copied because setenv may invalidate the text that getenv points to; afterwards the old
  // pointer serves only to tell unset from set.
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new zone before local times are formatted.
  tzset();
  // The 900 milliseconds show that formats cut the fraction and do not round: the second stays 07
  // and not 08, while to_epoch_seconds keeps the .9.
  const TimePoint moment =
      TimePoint(std::chrono::seconds(1714554187)) + std::chrono::milliseconds(900);
  EXPECT_EQ(format_local_time(moment, DISPLAY_TIME_FORMAT), "2024-05-01 09:03:07");
  EXPECT_EQ(format_local_time(moment, FILE_STAMP_FORMAT), "20240501_090307");
  EXPECT_EQ(format_local_time(moment, SAMPLE_TIME_FORMAT), "09:03:07");
  EXPECT_DOUBLE_EQ(to_epoch_seconds(moment), 1714554187.9);

  Sandbox box;
  const auto file = box.write("f.txt");
  // The file clock may count from another epoch than the system clock. A known time set on the
  // file shows that the conversion accounts for it.
  const timespec times[2] = {{1714554187, 0}, {1714554187, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(
                file_time_to_system(std::filesystem::last_write_time(file))),
            1714554187);
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Needed after the restore too, or later tests would still format in UTC.
  tzset();
}

TEST(Console, LinesFromManyThreadsStayWhole) {
  testing::CaptureFd capture(STDOUT_FILENO);
  std::vector<std::thread> threads;
  // 5000 bytes is more than the 4096 that Linux writes to a pipe in one piece, so whole lines
  // cannot come from small writes alone.
  const std::string long_line(5000, 'x');
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it, while `long_line` is shared by reference
    // and outlives the threads.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) console_line("✅ " + std::to_string(t) + " " + long_line);
    });
  }
  // All threads must end before the capture does, or their last lines would be missing from the 8
  // * 50 = 400 expected.
  for (auto& t : threads) t.join();
  const std::string out = capture.finish();
  testing::expect_whole_lines(out, long_line, 400u);
}

}  // namespace
}  // namespace quillo
