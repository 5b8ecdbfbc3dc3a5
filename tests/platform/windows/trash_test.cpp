#include "platform/trash.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::Sandbox;

// Deletes a file of the test into the recycle bin, as Explorer does.
void delete_to_bin(const std::filesystem::path& file) {
  const std::wstring from = file.native() + L'\0';  // a list, ended by an empty name
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  ASSERT_EQ(::SHFileOperationW(&operation), 0);
  ASSERT_FALSE(std::filesystem::exists(file));
}

// The test prefix's bin (Wine keeps it in the prefix's own home) starts empty and holds only
// what the test puts there.
TEST(Trash, CountsAndEmptiesTheBinsOfFixedDrivesOnly) {
  const Trash trash({L"C:\\", L"A:\\"});  // A: is no drive in the test prefix
  EXPECT_EQ(trash.trash_folders(), std::vector<std::filesystem::path>{L"C:\\$Recycle.Bin"});
  const Status emptied = trash.empty();
  ASSERT_TRUE(emptied) << emptied.error();  // emptying an empty bin is no failure
  EXPECT_EQ(trash.contents().files, 0);

  Sandbox box;
  delete_to_bin(box.write("gone.txt", "12345"));
  delete_to_bin(box.write("安全/also gone.txt", "123"));
  const TrashContents held = trash.contents();
  EXPECT_EQ(held.files, 2);
  EXPECT_EQ(held.bytes, 8);
  EXPECT_EQ(Trash({}).contents().files, 0);

  // An exclusion at or inside the bin folder keeps the drive's bin whole.
  for (const char* excluded : {"C:\\$Recycle.Bin", "C:\\$Recycle.Bin\\S-1-5-21"}) {
    ASSERT_TRUE(trash.empty(PathExclusions({excluded})));
    EXPECT_EQ(trash.contents().files, 2) << excluded;
  }
  ASSERT_TRUE(trash.empty(PathExclusions({"C:\\Elsewhere"})));
  EXPECT_EQ(trash.contents().files, 0);
  EXPECT_EQ(trash.contents().bytes, 0);
}

}  // namespace
}  // namespace quillo
