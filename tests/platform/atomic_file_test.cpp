/*
 * Checks that replacing a file is all or nothing: a reader finds the old content or the new, and
 * no temporary file stays in the folder. Faults set through set_write_fault stop a write after a
 * given number of bytes or at the rename, for whole writes and for writes in parts. The last test
 * covers the cleanup of temporary files left by earlier runs, which goes by name, kind and age.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/portable.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::read_text;
using testing::Sandbox;

// Counts hidden names too, so a leftover temporary file, whose name begins with a dot, shows up as
// a second entry.
std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  // The fault is set through a free function and not kept in the fixture, so it is cleared here
  // even when a failed assertion leaves a test early.
  void TearDown() override { set_write_fault(std::nullopt); }
  Sandbox box;
};

TEST_F(AtomicWriteTest, CreatesAndReplacesWholeFiles) {
  const auto file = box / "data.json";
  ASSERT_TRUE(write_file_atomic(file, "first").ok());
  EXPECT_EQ(read_text(file), "first");
  ASSERT_TRUE(write_file_atomic(file, "second, longer").ok());
  EXPECT_EQ(read_text(file), "second, longer");
  // Going from longer to empty content shows that nothing of the old file remains behind the new
  // end.
  ASSERT_TRUE(write_file_atomic(file, "").ok());
  EXPECT_EQ(read_text(file), "");
  EXPECT_EQ(entries_in(box.path()), 1u);
}

TEST_F(AtomicWriteTest, KeepsTheModeOfTheFileItReplaces) {
  const auto file = box.write("data.json", "old");
  // A mode of 0600 must survive the replacement, or private data could become readable to others
  // after a save.
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  ASSERT_TRUE(write_file_atomic(file, "new").ok());
  EXPECT_EQ(testing::kept_mode(std::filesystem::status(file).permissions()),
            testing::kept_mode(std::filesystem::perms(0600)));
}

// The name becomes the suffix of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
struct FaultCase {
  const char* name;
  WriteFault fault;
};

class AtomicWriteFaultTest : public AtomicWriteTest,
                             public ::testing::WithParamInterface<FaultCase> {};

// Written whole and in parts of 3,000 bytes, so that faults fall inside and between parts.
TEST_P(AtomicWriteFaultTest, OldFileStaysByteIdenticalAndNoTempIsLeft) {
  const auto file = box.write("data.json", "old content");
  const std::string data(10000, 'n');
  for (const bool in_parts : {false, true}) {
    // Set anew for each pass, since the fault is cleared after the write.
    set_write_fault(GetParam().fault);
    std::string_view left = data;
    const Status written = in_parts ? write_file_atomic_parts(file,
                                                              [&left] {
                                                                // 10,000 bytes come as 3,000, 3,000, 3,000 and
                                                                // 1,000; after that the view is empty, which ends
                                                                // the writing. A fault at 4,097 therefore falls
                                                                // inside the second part, and one at 9,999 inside
                                                                // the last.
                                                                const std::string_view part =
                                                                    left.substr(0, 3000);
                                                                left.remove_prefix(part.size());
                                                                return part;
                                                              })
                                    : write_file_atomic(file, data);
    set_write_fault(std::nullopt);
    EXPECT_FALSE(written.ok()) << in_parts;
    // A failure must also carry a message, not just a false status.
    EXPECT_FALSE(written.error().empty()) << in_parts;
    EXPECT_EQ(read_text(file), "old content") << in_parts;
    EXPECT_EQ(entries_in(box.path()), 1u) << in_parts;
  }
}

TEST_F(AtomicWriteTest, PartsAreWrittenInTheirOrder) {
  const auto file = box / "data.bin";
  const std::vector<std::string> parts = {"one ", std::string(70000, 'x'), " three"};
  std::size_t next = 0;
  ASSERT_TRUE(write_file_atomic_parts(file, [&]() -> std::string_view {
                // The views point into the strings of parts, which outlive the call. Once next
                // reaches 3, an empty view says that there are no more parts.
                return next < parts.size() ? std::string_view(parts[next++]) : std::string_view();
              }).ok());
  EXPECT_EQ(read_text(file), parts[0] + parts[1] + parts[2]);
}

// The first value is the number of bytes that get through before the write fails; the second
// refuses the rename. With no byte limit and a refused rename, all the data is written and the old
// file must still stay.
INSTANTIATE_TEST_SUITE_P(Faults, AtomicWriteFaultTest,
                         ::testing::Values(FaultCase{"nothing_written", {0, false}},
                                           FaultCase{"one_byte", {1, false}},
                                           FaultCase{"past_a_page", {4097, false}},
                                           FaultCase{"last_byte_missing", {9999, false}},
                                           FaultCase{"rename_refused", {std::nullopt, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtomicWriteTest, FaultAfterAllBytesIsNoFault) {
  const auto file = box / "data.json";
  // The limit equals the length of the data, so no byte is left to fail on, whereas 9,999 of
  // 10,000 in the cases above is an error.
  set_write_fault(WriteFault{5, false});
  EXPECT_TRUE(write_file_atomic(file, "12345").ok());
  EXPECT_EQ(read_text(file), "12345");
}

TEST_F(AtomicWriteTest, MissingFolderIsAnError) {
  // The missing parent folder is not created, and the system's own reason must appear in the
  // error.
  const Status written = write_file_atomic(box / "missing" / "data.json", "x");
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.error().find("No such file"), std::string::npos) << written.error();
}

// Sets a file's times (not through a link) back by the given age.
void age_by(const std::filesystem::path& file, std::chrono::seconds age) {
  const std::int64_t then = std::time(nullptr) - age.count();
  ASSERT_TRUE(testing::set_file_times(file, then, then)) << file;
}

TEST_F(AtomicWriteTest, OnlyOldTempFilesOfThatFileAreRemoved) {
  using namespace std::chrono_literals;
  const auto file = box.write("data.json", "kept");
  const auto outside = box.write("outside/target", "not ours");
  // Only the first entry meets all conditions: the target's own name, a suffix of six characters,
  // a regular file and sufficient age. The others each break one of them, and 9 against 11 minutes
  // brackets the age limit.
  const struct {
    const char* name;
    const char* kind;  // "file", "link" (to a file outside), "folder"
    std::chrono::seconds age;
    bool removed;
  } cases[] = {
      {".data.json.tmp-a1B2c3", "file", 11min, true},
      {".data.json.tmp-d4E5f6", "file", 9min, false},  // perhaps another instance's save
      {".data.json.tmp-g7H8i9", "file", 0s, false},
      {".data.json.tmp-j1K2l3", "link", 11min, false},
      {".data.json.tmp-m4N5o6", "folder", 11min, false},
      {".other.json.tmp-a1B2c3", "file", 11min, false},
      {".data.json.tmp-toolongname", "file", 11min, false},
  };
  // Where links cannot be made, that case is skipped both here and in the check at the end.
  const bool links = testing::makes_symlinks(box.path());
  for (const auto& c : cases) {
    const std::filesystem::path p = box / c.name;
    if (std::string(c.kind) == "file") box.write(c.name, "partial");
    if (std::string(c.kind) == "link") {
      if (!links) continue;
      std::filesystem::create_symlink(outside, p);
    }
    if (std::string(c.kind) == "folder") box.make_folder(c.name);
    // Set after the entry is made, because creating it would give it the current time.
    age_by(p, c.age);
  }
  // The link's target is old as well, so its youth cannot be what saves it if the cleanup were to
  // follow the link.
  age_by(outside, 11min);
  remove_stale_temp_files(file);
  EXPECT_EQ(read_text(file), "kept");
  EXPECT_EQ(read_text(outside), "not ours");
  for (const auto& c : cases) {
    if (std::string(c.kind) == "link" && !links) continue;
    // symlink_status looks at the link itself; a plain exists would follow it and report on the
    // target.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(box / c.name)), !c.removed)
        << c.name;
  }
}

}  // namespace
}  // namespace quillo
