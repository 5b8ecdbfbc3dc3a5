// What automatic quarantine asks of a file: its standing and whether a program writes it.
#include "platform/file_use.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/native.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace quillo {
namespace {

// A standing has three outcomes: an error, a value, or success with no value when nothing lies at
// the path. The test pins the last two, since a caller must be able to tell a file that is gone
// from one it could not examine.
TEST(FileStanding, TellsAFileOfTheUsersOwnAFolderAndNothing) {
  testing::Sandbox box;
  const fs::path file = box.write("mine.bin", "12345");
  const auto standing = file_standing(file);
  ASSERT_TRUE(standing.ok()) << standing.error();
  ASSERT_TRUE(standing.value().has_value());
  EXPECT_TRUE(standing.value()->regular);
  EXPECT_TRUE(standing.value()->owned_by_user);
  EXPECT_EQ(standing.value()->size, 5u);

  const auto folder = file_standing(box.make_folder("folder"));
  ASSERT_TRUE(folder.ok() && folder.value());
  EXPECT_FALSE(folder.value()->regular);
  // The second path goes through a regular file as if it were a folder. On POSIX systems that
  // lookup fails with ENOTDIR instead of ENOENT, and both must count as nothing there.
  for (const fs::path& gone : {box / "missing.bin", box / "mine.bin/below"}) {
    const auto none = file_standing(gone);
    ASSERT_TRUE(none.ok()) << gone << ": " << none.error();
    EXPECT_FALSE(none.value().has_value()) << gone;
  }
}

TEST(FilesInUse, AFileOpenForWritingIsInUseAndAReadOneIsNot) {
  testing::Sandbox box;
  const fs::path written = box.write("written.bin");
  const fs::path read = box.write("read.bin");
#ifdef _WIN32
  HANDLE writer = ::CreateFileW(written.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  HANDLE reader = ::CreateFileW(read.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
#else
  const int writer = ::open(written.c_str(), O_WRONLY | O_CLOEXEC);
  const int reader = ::open(read.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_GE(reader, 0);
#endif
  // The snapshot must be taken while both handles are open, because the closing below changes what
  // a new reading finds.
  const FilesInUse in_use = FilesInUse::read_now();
  EXPECT_EQ(in_use.use_of(written, file_standing(written).value()->id), FileUse::writing);
  // An empty use means no writer was found, so a file held only by readers gives the same answer
  // as one nobody has open.
  EXPECT_EQ(in_use.use_of(read, file_standing(read).value()->id), std::nullopt);
#ifdef _WIN32
  ::CloseHandle(writer);
  ::CloseHandle(reader);
#else
  ::close(writer);
  ::close(reader);
  // Both descriptors are closed by now, so this answer comes from what the snapshot recorded
  // earlier.
  EXPECT_TRUE(in_use.in_use(file_standing(read).value()->id));  // open, though only to read
#endif
  // A new reading is needed to notice that the writer has gone.
  EXPECT_EQ(FilesInUse::read_now().use_of(written, file_standing(written).value()->id),
            std::nullopt);
}

}  // namespace
}  // namespace quillo
