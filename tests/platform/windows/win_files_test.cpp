/*
 * Checks the conversions at the border to Win32: error codes into Status, text between UTF-8 and
 * UTF-16, and paths into the form given to system calls, plus the program's own path. The cases
 * are independent and create no files.
 */
#include "platform/win/win_files.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/own_program.h"

namespace quillo::win_files {
namespace {

TEST(WinFiles, MapsWin32ErrorsToTheErrnoTextsAndCodes) {
  const struct {
    DWORD error;
    int errno_value;
  } mapped[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},   {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},    {ERROR_SHARING_VIOLATION, EBUSY},
      {ERROR_LOCK_VIOLATION, EBUSY},    {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_FILE_EXISTS, EEXIST},      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC}, {ERROR_DIRECTORY, ENOTDIR},
      {ERROR_NOT_SAME_DEVICE, EXDEV},
  };
  for (const auto& m : mapped) {
    const Status failed = win_failure(m.error, ": C:\\x");
    const Status expected = Status::from_errno(m.errno_value, ": C:\\x");
    EXPECT_EQ(failed.code(), expected.code()) << m.error;
    EXPECT_EQ(failed.error(), expected.error()) << m.error;
  }
  // An error outside the table keeps its own number in the system category and still has a text.
  const Status other = win_failure(ERROR_INVALID_FUNCTION);
  EXPECT_EQ(other.code(), std::error_code(ERROR_INVALID_FUNCTION, std::system_category()));
  EXPECT_FALSE(other.error().empty());
}

TEST(WinFiles, ConvertsUtf8AndPrefixesOnlyLongAbsolutePaths) {
  EXPECT_EQ(wide("安全卫士 a"), L"安全卫士 a");
  EXPECT_EQ(narrow(L"安全卫士 a"), "安全卫士 a");
  // The byte FF is not valid UTF-8, so it becomes U+FFFD, and the way back gives that character's
  // three bytes.
  EXPECT_EQ(narrow(wide("bad \xff")), "bad \xef\xbf\xbd");
  const std::wstring long_name(300, L'n');
  EXPECT_EQ(api_path(L"C:\\short\\name"), L"C:\\short\\name");
  EXPECT_EQ(api_path(long_name), long_name);  // relative: left to the system
  // The prefix switches off the system's own path clean-up, so the "." has to be gone before it is
  // added.
  EXPECT_EQ(api_path(L"C:\\a\\.\\" + long_name), L"\\\\?\\C:\\a\\" + long_name);
  EXPECT_EQ(api_path(L"\\\\server\\share\\" + long_name),
            L"\\\\?\\UNC\\server\\share\\" + long_name);
  // Exactly at the limit the path is short enough; one more and it is prefixed.
  const std::wstring at_limit = L"C:\\" + std::wstring(MAX_PATH - 15, L'x');
  // With MAX_PATH at 260 this path has 3 + 245 = 248 characters; the next line tries 249.
  EXPECT_EQ(api_path(at_limit), at_limit);
  EXPECT_EQ(api_path(at_limit + L"y"), L"\\\\?\\" + at_limit + L"y");
}

TEST(OwnProgram, IsThisTestProgram) {
  const std::string path = own_executable_path();
  EXPECT_TRUE(path.ends_with("windows_win32_test.exe")) << path;
}

}  // namespace
}  // namespace quillo::win_files
