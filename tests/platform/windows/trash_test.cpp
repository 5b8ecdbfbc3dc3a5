#include "platform/trash.h"

#include <gtest/gtest.h>

#include "platform/windows/test_folder.h"

namespace quillo {
namespace {

// Wine keeps one recycle bin for the whole prefix; the test prefix's bin starts empty and the
// test puts nothing of the user's there.
TEST(Trash, CountsAndEmptiesTheBinsOfFixedDrivesOnly) {
  const Trash trash({L"C:\\", L"A:\\"});  // A: is no drive in the test prefix
  EXPECT_EQ(trash.trash_folders(), std::vector<std::filesystem::path>{L"C:\\$Recycle.Bin"});
  const TrashContents before = trash.contents();
  EXPECT_EQ(before.files, 0);
  EXPECT_EQ(before.bytes, 0);
  const Status emptied = trash.empty();
  EXPECT_TRUE(emptied) << emptied.error();
  EXPECT_EQ(Trash({}).contents().files, 0);
  EXPECT_TRUE(Trash({}).empty());
}

}  // namespace
}  // namespace quillo
