/*
 * Checks a lock held through a file: one holder at a time, a short note kept in the file, and
 * release when the holder lets go or its process ends. The last case starts this same test program
 * again as a child, which takes the lock and reports through the note. The parent then tries the
 * lock before and after ending the child.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/win_files.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::Sandbox;

// The parent passes the lock file's path to the child in this variable. In an ordinary run it is
// not set, and the child test skips itself.
constexpr const char* CHILD_LOCK = "QUILLO_TEST_CHILD_LOCK";

TEST(FileLock, ASecondHandleWaitsUntilTheFirstLetsGo) {
  Sandbox box;
  const auto lock_file = box / "quillo.lock";
  // Two layers: a failed result is an error, while a good result with an empty optional means
  // another handle holds the lock.
  Result<std::optional<FileLock>> first = FileLock::try_acquire(lock_file);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first.value() && first.value()->held());
  first.value()->write_note("1234");
  first.value()->write_note("56");  // replaces the whole note
  EXPECT_EQ(read_lock_note(lock_file), "56");

  const Result<std::optional<FileLock>> second = FileLock::try_acquire(lock_file);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second.value().has_value());

  // Destroying the held lock releases it. This must come before acquire, which waits for the
  // holder and would never return here.
  first.value().reset();
  Result<FileLock> third = FileLock::acquire(lock_file);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third.value().held());
  // The note outlives its writer: neither letting go nor taking the lock again empties it.
  EXPECT_EQ(read_lock_note(lock_file), "56");
}

TEST(FileLock, NoLockFileAtAFolderOrAMissingFolder) {
  Sandbox box;
  std::filesystem::create_directory(box / "folder.lock");
  EXPECT_FALSE(FileLock::try_acquire(box / "folder.lock"));
  const Result<FileLock> missing = FileLock::acquire(box / "no_such_folder/quillo.lock");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.is(std::errc::no_such_file_or_directory)) << missing.error();
  EXPECT_EQ(read_lock_note(box / "none.lock"), "");
}

// The child half of the next test: holds the lock, says so in the note, and waits to be ended.
TEST(FileLock, ChildHoldsTheLock) {
  const char* lock_file = std::getenv(CHILD_LOCK);
  if (!lock_file) GTEST_SKIP() << "only run as the child of EndingTheHolderLetsGo";
  Result<FileLock> held = FileLock::acquire(wide(lock_file));
  ASSERT_TRUE(held);
  held.value().write_note("held");
  ::Sleep(INFINITE);
}

TEST(FileLock, EndingTheHolderProcessLetsGo) {
  Sandbox box;
  const auto lock_file = box / "quillo.lock";
  ::SetEnvironmentVariableW(wide(CHILD_LOCK).c_str(), lock_file.c_str());
  wchar_t self[MAX_PATH * 4];
  const DWORD self_length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring program(self, self_length);
  // With drive Z: unmapped, Wine names the program by its Unix path without the "\\?\".
  if (program.starts_with(L"unix\\")) program = L"\\\\?\\" + program;
  // The quotes keep a program path with spaces in one piece, and the filter keeps the child to its
  // one test. The string is not const, as CreateProcessW may write into the command line.
  std::wstring command = L"\"" + program + L"\" --gtest_filter=FileLock.ChildHoldsTheLock";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child))
      << ::GetLastError() << " " << narrow(command);
  ::SetEnvironmentVariableW(wide(CHILD_LOCK).c_str(), nullptr);
  // The child writes the note only after it has the lock, so seeing "held" proves the lock is
  // taken. At most 600 * 50 ms = 30 s are spent waiting.
  for (int i = 0; i < 600 && read_lock_note(lock_file) != "held"; ++i) ::Sleep(50);
  ASSERT_EQ(read_lock_note(lock_file), "held");
  const Result<std::optional<FileLock>> taken = FileLock::try_acquire(lock_file);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_FALSE(taken.value().has_value());

  ::TerminateProcess(child.hProcess, 1);
  ::WaitForSingleObject(child.hProcess, INFINITE);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  // Tried only once the process has been waited for, as its locks may still stand while it is
  // ending.
  const Result<std::optional<FileLock>> after = FileLock::try_acquire(lock_file);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after.value().has_value());
}

}  // namespace
}  // namespace quillo
