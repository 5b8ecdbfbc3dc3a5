/*
 * Checks that RegistryAutostart stores a program path under a value name in a registry key and
 * reads it back. The fixture gives it a key of its own, so the account's real startup entries are
 * never touched. The tests work from two sides: what set_value writes is looked at raw through the
 * registry, and what set_raw writes is read through query_value. Both sides meet at the same key,
 * which is why the raw helpers and the tested object share one path.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "platform/win/win_files.h"

namespace quillo {
namespace {

// A key of this test's own below HKEY_CURRENT_USER, removed with everything in it afterwards.
class RegistryKey : public ::testing::Test {
 protected:
  // Deletes from the parent down, so the Run key below it goes too. The strings are still alive
  // here, as members are destroyed after this body.
  ~RegistryKey() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(parent).c_str()); }
  // Stores data under any type, past the checks of set_value. The size counts the closing null:
  // L"ab" is (2 + 1) * 2 = 6 bytes, even when the type says REG_DWORD.
  void set_raw(const std::string& name, DWORD type, const std::wstring& data) {
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(opened, wide(name).c_str(), 0, type,
                     reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
  }
  // The buffer starts zeroed, so a value that is not there reads as an empty string.
  std::wstring raw(const std::string& name) const {
    wchar_t data[512] = {};
    DWORD bytes = sizeof data;
    ::RegGetValueW(HKEY_CURRENT_USER, wide(key).c_str(), wide(name).c_str(), RRF_RT_ANY, nullptr,
                   data, &bytes);
    return data;
  }
  // The process id keeps two runs at the same time apart. The three members must stay in this
  // order, as each is built from the one before.
  const std::string parent = "Software\\QuilloTest-" + std::to_string(::GetCurrentProcessId());
  const std::string key = parent + "\\Run";
  const RegistryAutostart autostart{key};
};

TEST_F(RegistryKey, ValuesRoundTripQuotedAndInUtf8) {
  EXPECT_TRUE(
      autostart.query_value("QuilloSecurityGuard").is(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(
      autostart.delete_value("QuilloSecurityGuard").is(std::errc::no_such_file_or_directory));
  const std::string paths[] = {"C:\\Program Files\\Quillo\\quillo.exe", "C:\\安全卫士\\quillo.exe",
                               "C:\\100% sure\\a'b&c\\q.exe"};
  for (const std::string& path : paths) {
    ASSERT_TRUE(autostart.set_value("QuilloSecurityGuard", path)) << path;
    // The stored form is checked by itself: a round trip would also pass if the quotes were
    // missing, and a path with a space needs them.
    EXPECT_EQ(raw("QuilloSecurityGuard"), L"\"" + wide(path) + L"\"");
    const Result<std::string> found = autostart.query_value("QuilloSecurityGuard");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value(), path);
  }
  ASSERT_TRUE(autostart.set_value("安全卫士", "C:\\q.exe"));
  EXPECT_EQ(autostart.query_value("安全卫士").value(), "C:\\q.exe");
  EXPECT_TRUE(autostart.delete_value("QuilloSecurityGuard"));
  EXPECT_TRUE(
      autostart.query_value("QuilloSecurityGuard").is(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(autostart.query_value("安全卫士"));
}

TEST_F(RegistryKey, BadNamesAndPathsAreRefusedAndNothingIsWritten) {
  EXPECT_FALSE(autostart.set_value("", "C:\\q.exe"));
  EXPECT_FALSE(autostart.set_value("bad \xff", "C:\\q.exe"));
  EXPECT_TRUE(autostart.set_value("Q", "C:\\bad \xff.exe").is(QuilloError::not_valid_utf8));
  // A quote inside the path would end the quoted program too early.
  EXPECT_FALSE(autostart.set_value("Q", "C:\\say \"hi\"\\q.exe"));
  EXPECT_FALSE(autostart.set_value("Q", ""));
  EXPECT_TRUE(autostart.query_value("Q").is(std::errc::no_such_file_or_directory));
}

// A quoted command gives the text between its quotes, so the --min argument is dropped. Variables
// such as %ProgramFiles% stay unexpanded, and a value that is not text succeeds with an empty
// program instead of failing.
TEST_F(RegistryKey, ValuesWrittenByOthersAreReadAsTheirProgram) {
  const struct {
    const char* label;
    DWORD type;
    std::wstring data;
    std::string program;
  } cases[] = {
      {"quoted with arguments", REG_SZ, L"\"C:\\old copy\\q.exe\" --min", "C:\\old copy\\q.exe"},
      {"unquoted", REG_SZ, L"C:\\q.exe", "C:\\q.exe"},
      {"expandable", REG_EXPAND_SZ, L"\"%ProgramFiles%\\q.exe\"", "%ProgramFiles%\\q.exe"},
      {"not text", REG_DWORD, L"ab", ""},
  };
  for (const auto& c : cases) {
    set_raw("Q", c.type, c.data);
    const Result<std::string> found = autostart.query_value("Q");
    ASSERT_TRUE(found) << c.label << ": " << found.error();
    EXPECT_EQ(found.value(), c.program) << c.label;
  }
}

}  // namespace
}  // namespace quillo
