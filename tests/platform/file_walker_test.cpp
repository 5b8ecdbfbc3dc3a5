/*
 * Builds small trees in a sandbox, walks them and compares the files reported with those expected,
 * covering order, links, early ends, unreadable folders, great depth, skipped folders and mounts.
 * Two helpers gather the results: one keeps the order and any repeats, the other returns a set and
 * passes options through. Walks that need lower rights or a lower descriptor limit run in a child
 * process, which sends its findings back as lines of text. Tests that mount something share a
 * fixture that undoes the mounts before the sandbox goes.
 */
#include "platform/file_walker.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

// Keeps the visiting order and any repeats, so callers can check both. The base is separate from
// the root so that a walk begun further down still reports names from the sandbox's top, such as
// "link_to_folder/inside.txt".
std::vector<std::string> walk_relative(const fs::path& root, const fs::path& base) {
  std::vector<std::string> seen;
  const Status s = FileWalker::walk(
      root, [&](const fs::path& p) { seen.push_back(p.lexically_relative(base).string()); });
  EXPECT_TRUE(s.ok());
  return seen;
}

// Names are relative to the walked root itself, and the set drops order and repeats, so this suits
// only questions of which files were reached.
std::set<std::string> walk_with(const fs::path& root, WalkOptions options) {
  std::set<std::string> seen;
  const Status s = FileWalker::walk_at(
      root,
      [&](const FileWalker::FileAt& f) { seen.insert(f.path.lexically_relative(root).string()); },
      {}, std::move(options));
  EXPECT_TRUE(s.ok());
  return seen;
}

// Device and inode together name a folder whatever path leads to it. stat follows links, so a link
// gives the identity of its target.
std::pair<dev_t, ino_t> identity(const fs::path& folder) {
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  return {st.st_dev, st.st_ino};
}

// The slash after the folder's name keeps "one/deep" from matching a sibling such as "one/deeper".
// The empty name stands for the root and matches any path.
bool under(const std::string& path, const std::string& folder) {
  return folder.empty() || path.rfind(folder + "/", 0) == 0;
}

TEST(FileWalker, VisitsEveryFileTopDownWithEachSubtreeWhole) {
  Sandbox box;
  const std::vector<std::string> files = {"a.txt",      "b.exe",         "one/x", "one/y",
                                          "one/deep/z", "one/deep/er/w", "two/p", "two/q",
                                          "two/sub/r",  "three/s"};
  for (const auto& f : files) box.write(f);
  box.make_folder("empty/also_empty");
  const auto seen = walk_relative(box.path(), box.path());
  // Multisets compare regardless of order yet still count, so a file visited twice fails here
  // where a plain set would hide it.
  EXPECT_EQ(std::multiset<std::string>(seen.begin(), seen.end()),
            std::multiset<std::string>(files.begin(), files.end()));

  const std::vector<std::string> folders = {"",    "one",     "one/deep", "one/deep/er",
                                            "two", "two/sub", "three"};
  for (const auto& folder : folders) {
    // The files directly in a folder come before anything below its subfolders ...
    std::size_t last_direct = 0, first_deeper = seen.size();
    // What remains after the folder's name tells the two kinds apart. For "one", the path "one/x"
    // leaves "x", a direct file, while "one/deep/z" leaves "deep/z", which lies deeper.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (!under(seen[i], folder)) continue;
      const std::string rest = folder.empty() ? seen[i] : seen[i].substr(folder.size() + 1);
      if (rest.find('/') == std::string::npos) {
        last_direct = std::max(last_direct, i);
      } else {
        first_deeper = std::min(first_deeper, i);
      }
    }
    // A folder without subfolders, such as "three", leaves first_deeper at its starting value, and
    // there is no order to check.
    if (first_deeper < seen.size()) {
      EXPECT_LT(last_direct, first_deeper) << folder;
    }
    // ... and a folder's whole subtree is walked in one piece.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (under(seen[i], folder)) positions.push_back(i);
    }
    // The positions have no gap exactly when their span equals their count. The four files below
    // "one" might stand at 2 to 5, and 5 - 2 + 1 = 4; a foreign file among them would stretch the
    // span to 5. Each listed folder has a file below it, which front and back rely on.
    EXPECT_EQ(positions.back() - positions.front() + 1, positions.size()) << folder;
  }
}

// A link to a folder is neither entered nor reported when met inside the tree, while links to
// files, broken links and pipes are reported like files.
TEST(FileWalker, LinksPipesAndOddRoots) {
  Sandbox box;
  box.write("real/inside.txt");
  box.write("file.txt");
  fs::create_directory_symlink(box / "real", box / "link_to_folder");
  fs::create_symlink(box / "file.txt", box / "link_to_file");
  fs::create_symlink(box / "gone", box / "broken_link");
  ASSERT_EQ(mkfifo((box / "pipe").c_str(), 0600), 0);
  const auto seen = walk_relative(box.path(), box.path());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
            (std::set<std::string>{"real/inside.txt", "file.txt", "link_to_file", "broken_link",
                                   "pipe"}));

  // A root that is a file, is missing or is empty yields no files, and the helper also requires
  // that the walk still reports success.
  EXPECT_TRUE(walk_relative(box / "file.txt", box.path()).empty());
  EXPECT_TRUE(walk_relative(box / "missing", box.path()).empty());
  EXPECT_TRUE(walk_relative("", box.path()).empty());
  // A root that is itself a link to a folder is walked.
  EXPECT_EQ(walk_relative(box / "link_to_folder", box.path()),
            std::vector<std::string>{"link_to_folder/inside.txt"});
}

TEST(FileWalker, KeepGoingFalseEndsTheWalk) {
  Sandbox box;
  for (int i = 0; i < 10; ++i) box.write("f" + std::to_string(i));
  box.write("sub/g");
  int visited = 0;
  int asked = 0;
  // The first question is for the root folder and the next three each let one file through; the
  // fifth gets false, hence three visits. Being told to stop is not a failure, so the status stays
  // ok.
  ASSERT_TRUE(FileWalker::walk(
                  box.path(), [&](const fs::path&) { ++visited; }, [&] { return ++asked <= 4; })
                  .ok());
  EXPECT_EQ(visited, 3);  // asked before the root folder, then before every file
}

TEST(FileWalker, UnlistableFolderIsSkippedWithItsSubtree) {
  Sandbox box;
  box.write("open/a");
  box.write("closed/b");
  box.write("closed/deeper/c");
  fs::permissions(box / "closed", fs::perms::none);
  std::set<std::string> seen;
  if (geteuid() != 0) {
    const auto list = walk_relative(box.path(), box.path());
    seen.insert(list.begin(), list.end());
  } else {
    // Root reads every folder: walk as an unprivileged user in a child process.
    fs::permissions(box.path(), fs::perms(0755));
    // The child's memory is not shared with the test, so the names travel back as one string with
    // a line break after each.
    const auto text = testing::run_as_nobody([&] {
      std::string listed;
      (void)FileWalker::walk(box.path(), [&](const fs::path& p) {
        listed += p.lexically_relative(box.path()).string() + "\n";
      });
      return listed;
    });
    if (!text) GTEST_SKIP() << "cannot run as an unprivileged user here";
    for (std::size_t s = 0, e; (e = text->find('\n', s)) != std::string::npos; s = e + 1) {
      seen.insert(text->substr(s, e - s));
    }
  }
  EXPECT_EQ(seen, std::set<std::string>{"open/a"});
}

// Checks that the walk holds neither one descriptor per level nor loses its way back up: the side
// files and the second branch can be reached only by returning to folders passed long before.
TEST(FileWalker, NoDepthRunsOutOfDescriptorsOrPathLength) {
  Sandbox box;
  // 1,100 levels, a file at the bottom and one beside each hundredth folder on the way back
  // up, and a second branch at the top: the walk must reopen the folders it gave back.
  testing::write_deep(box / "tree", 1100, "d", "bottom.txt");
  std::set<std::string> expected = {"bottom.txt", "z/last.txt"};
  std::string relative;
  for (int i = 1; i <= 1100; ++i) {
    relative += "d/";
    // Side files exist at levels 100, 200 and so on to 1000, ten in all. With the bottom file and
    // the one in the second branch, twelve names are expected.
    if (i % 100 == 0 && i < 1100) expected.insert(relative + "sub/side.txt");
  }
  expected.erase("bottom.txt");
  expected.insert(relative + "bottom.txt");
  // The side files go in by handle too: their paths pass the length a path may have.
  int folder = ::open((box / "tree").c_str(), O_RDONLY | O_DIRECTORY);
  // Each level is opened relative to the one above, which is then closed, so the descent itself
  // needs only a few descriptors at a time.
  for (int i = 1; i <= 1100 && folder >= 0; ++i) {
    const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY);
    ::close(folder);
    folder = next;
    if (i % 100 == 0 && i < 1100) {
      ASSERT_EQ(::mkdirat(folder, "sub", 0755), 0);
      const int sub = ::openat(folder, "sub", O_RDONLY | O_DIRECTORY);
      ::close(::openat(sub, "side.txt", O_WRONLY | O_CREAT, 0644));
      ::close(sub);
    }
  }
  ::close(folder);
  box.write("tree/z/last.txt");

  // In a child whose descriptor limit is far below the depth.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it never runs the destructors or exit handlers
  // it inherited and cannot remove the sandbox under the parent. Its exit code tells which step
  // failed: 2 for the limit, 3 for the walk, 4 for the pipe.
  if (child == 0) {
    const rlimit low{128, 128};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
    std::string seen;
    const Status s = FileWalker::walk_at(box / "tree", [&](const FileWalker::FileAt& f) {
      seen += f.path.lexically_relative(box / "tree").string() + "\n";
    });
    if (!s.ok()) _exit(3);
    // A write to a pipe may take only part of the data, so the loop goes on from where the last
    // one stopped.
    for (std::size_t done = 0; done < seen.size();) {
      const ssize_t n = ::write(pipe_fds[1], seen.data() + done, seen.size() - done);
      if (n <= 0) _exit(4);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[65536];
  // Reading ends only when no write end is left open, which is why the parent closed its own
  // first. Draining the pipe before waitpid lets a child blocked on a full pipe finish.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::set<std::string> seen;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    seen.insert(text.substr(start, end - start));
  }
  EXPECT_EQ(seen, expected);
}

TEST(FileWalker, SkippedFoldersAreNotEnteredWhereverMet) {
  Sandbox box;
  box.write("tree/a.txt");
  box.write("tree/keep/secret.txt");
  box.write("tree/keep/deeper/more.txt");
  box.write("tree/other/b.txt");
  WalkOptions options;
  // Folders are skipped by identity, not by path, so the same options also stop a walk whose root
  // is the skipped folder itself.
  options.skip_folders = {identity(box / "tree/keep")};
  EXPECT_EQ(walk_with(box / "tree", options), (std::set<std::string>{"a.txt", "other/b.txt"}));
  EXPECT_TRUE(walk_with(box / "tree/keep", options).empty());
}

// Mounting needs privileges the machine may not give; such a test says so and skips.
// The sandbox outlives the mounts, so it is removed only once they are gone.
class MountedTree : public ::testing::Test {
 protected:
  Sandbox box;
  void TearDown() override {
    // Later mounts may lie on top of or inside earlier ones, so they are undone in reverse.
    // MNT_DETACH takes a mount out of the tree even while something still uses it.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  // Only a mount that succeeded is recorded. On false the caller skips its test, and TearDown
  // still undoes the mounts made before.
  bool mount_or_skip(const char* source, const fs::path& target, const char* type,
                     unsigned long flags) {
    if (mount(source, target.c_str(), type, flags, nullptr) != 0) return false;
    mounts_.push_back(target);
    return true;
  }
  std::vector<fs::path> mounts_;
};

TEST_F(MountedTree, BindMountLoopIsWalkedOnce) {
  box.write("a/file");
  box.make_folder("a/b/loop");
  if (!mount_or_skip((box / "a").c_str(), box / "a/b/loop", nullptr, MS_BIND)) {
    GTEST_SKIP() << "cannot bind-mount here (needs CAP_SYS_ADMIN)";
  }
  // The folder a/b/loop is a itself, seen again. Entering it would report a/b/loop/file as well,
  // and the list, which keeps repeats, must hold one entry.
  EXPECT_EQ(walk_relative(box.path(), box.path()), std::vector<std::string>{"a/file"});
}

// Of the two mounts only proc is left out; tmpfs also has no disk behind it, but it holds real
// files and is walked.
TEST_F(MountedTree, VirtualFileSystemsAreNotEntered) {
  box.write("plain/file");
  box.make_folder("proc_view");
  box.make_folder("memory");
  if (!mount_or_skip("proc", box / "proc_view", "proc", 0) ||
      !mount_or_skip("tmpfs", box / "memory", "tmpfs", 0)) {
    GTEST_SKIP() << "cannot mount proc or tmpfs here (needs CAP_SYS_ADMIN)";
  }
  // Written after the mount, so that the file lies in the tmpfs and not in the folder it covers.
  box.write("memory/kept");
  const auto seen = walk_relative(box.path(), box.path());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
            (std::set<std::string>{"plain/file", "memory/kept"}));
}

TEST_F(MountedTree, OneFileSystemEntersNoOtherMount) {
  box.write("tree/own.txt");
  box.write("tree/sub/own_too.txt");
  box.write("elsewhere/bound.txt");
  box.make_folder("tree/stick");
  box.make_folder("tree/bound");
  // The two mounts test different things. The tmpfs has a device number of its own, but the bind
  // mount shows a folder of the same file system, so comparing device numbers alone would not
  // notice it.
  if (!mount_or_skip("tmpfs", box / "tree/stick", "tmpfs", 0) ||
      !mount_or_skip((box / "elsewhere").c_str(), box / "tree/bound", nullptr, MS_BIND)) {
    GTEST_SKIP() << "cannot mount tmpfs or bind-mount here (needs CAP_SYS_ADMIN)";
  }
  box.write("tree/stick/photo.jpg");
  const std::set<std::string> own = {"own.txt", "sub/own_too.txt"};
  WalkOptions one_file_system;
  one_file_system.one_file_system = true;
  EXPECT_EQ(walk_with(box / "tree", one_file_system), own);
  // Without the option the walk goes on across both mounts, as scans do.
  std::set<std::string> all = own;
  all.insert({"stick/photo.jpg", "bound/bound.txt"});
  EXPECT_EQ(walk_with(box / "tree", {}), all);
}

}  // namespace
}  // namespace quillo
