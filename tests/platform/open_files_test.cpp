// The look at what running processes hold open: a made-up /proc for what it reads, and the
// real one for this test's own descriptors.
#include "platform/open_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs_ops.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

FolderId id_of(const fs::path& path) {
  const Result<EntryInfo> info = entry_info(path, true);
  EXPECT_TRUE(info) << path;
  return info ? info.value().id : FolderId{};
}

TEST(OpenFiles, EveryDescriptorOfEveryProcessFolderThatLeadsToAFileCounts) {
  Sandbox box;
  const fs::path a = box.write("files/a.log");
  const fs::path b = box.write("files/b.log");
  const fs::path c = box.write("files/c.log");
  const fs::path proc = box.make_folder("proc");
  fs::create_directories(proc / "17/fd");
  fs::create_directories(proc / "4242/fd");
  fs::create_symlink(a, proc / "17/fd/3");
  fs::create_symlink(b, proc / "4242/fd/0");
  fs::create_symlink(box / "files", proc / "4242/fd/1");     // a folder: no file held
  fs::create_symlink(box / "gone.log", proc / "4242/fd/2");  // ended meanwhile
  // Not processes: neither a name of letters nor one without an fd folder.
  fs::create_directories(proc / "self/fd");
  fs::create_symlink(c, proc / "self/fd/3");
  box.make_folder("proc/99");

  const OpenFiles open = OpenFiles::of_processes(proc);
  EXPECT_TRUE(open.holds(id_of(a)));
  EXPECT_TRUE(open.holds(id_of(b)));
  EXPECT_FALSE(open.holds(id_of(c)));
  EXPECT_EQ(open.size(), 2u);
  EXPECT_EQ(OpenFiles::of_processes(box / "no_proc").size(), 0u);
}

TEST(OpenFiles, AFileThisProcessHoldsOpenIsSeenInTheRealProc) {
  Sandbox box;
  const fs::path held = box.write("held.log");
  const fs::path free = box.write("free.log");
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const OpenFiles open = OpenFiles::of_processes();
  EXPECT_TRUE(open.holds(id_of(held)));
  EXPECT_FALSE(open.holds(id_of(free)));
  ::close(fd);
  EXPECT_FALSE(OpenFiles::of_processes().holds(id_of(held)));
}

// The change time is the file system's own: setting the other two times back renews it.
TEST(EntryInfo, TheChangeTimeTellsWhenTheTimesWereSetBack) {
  Sandbox box;
  const fs::path file = box.write("extracted.bin");
  const struct timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0);
  const Result<EntryInfo> info = entry_info(file, false);
  ASSERT_TRUE(info);
  EXPECT_EQ(info.value().modified, 1'000'000'000.0);
  EXPECT_EQ(info.value().accessed, 1'000'000'000.0);
  const double now = static_cast<double>(::time(nullptr));
  EXPECT_GT(info.value().changed, now - 3600);
  // Where the file system keeps a birth time, it is no later than the change.
  if (info.value().born != 0) {
    EXPECT_LE(info.value().born, info.value().changed);
  }
}

}  // namespace
}  // namespace quillo
