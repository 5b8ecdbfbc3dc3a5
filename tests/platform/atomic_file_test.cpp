#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::read_text;
using testing::Sandbox;

std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  void TearDown() override { set_write_fault(std::nullopt); }
  Sandbox box;
};

TEST_F(AtomicWriteTest, CreatesAndReplacesWholeFiles) {
  const auto file = box / "data.json";
  ASSERT_TRUE(write_file_atomic(file, "first").ok());
  EXPECT_EQ(read_text(file), "first");
  ASSERT_TRUE(write_file_atomic(file, "second, longer").ok());
  EXPECT_EQ(read_text(file), "second, longer");
  ASSERT_TRUE(write_file_atomic(file, "").ok());
  EXPECT_EQ(read_text(file), "");
  EXPECT_EQ(entries_in(box.path()), 1u);
}

TEST_F(AtomicWriteTest, KeepsTheModeOfTheFileItReplaces) {
  const auto file = box.write("data.json", "old");
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  ASSERT_TRUE(write_file_atomic(file, "new").ok());
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));
}

struct FaultCase {
  const char* name;
  WriteFault fault;
};

class AtomicWriteFaultTest : public AtomicWriteTest,
                             public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AtomicWriteFaultTest, OldFileStaysByteIdenticalAndNoTempIsLeft) {
  const auto file = box.write("data.json", "old content");
  set_write_fault(GetParam().fault);
  const Status written = write_file_atomic(file, std::string(10000, 'n'));
  set_write_fault(std::nullopt);
  EXPECT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(read_text(file), "old content");
  EXPECT_EQ(entries_in(box.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AtomicWriteFaultTest,
    ::testing::Values(FaultCase{"nothing_written", {0, false}},
                      FaultCase{"one_byte", {1, false}},
                      FaultCase{"past_a_page", {4097, false}},
                      FaultCase{"last_byte_missing", {9999, false}},
                      FaultCase{"rename_refused", {std::nullopt, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtomicWriteTest, FaultAfterAllBytesIsNoFault) {
  const auto file = box / "data.json";
  set_write_fault(WriteFault{5, false});
  EXPECT_TRUE(write_file_atomic(file, "12345").ok());
  EXPECT_EQ(read_text(file), "12345");
}

TEST_F(AtomicWriteTest, MissingFolderIsAnError) {
  const Status written = write_file_atomic(box / "missing" / "data.json", "x");
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.error().find("No such file"), std::string::npos) << written.error();
}

TEST_F(AtomicWriteTest, StaleTempFilesOfThatFileAreRemoved) {
  const auto file = box.write("data.json", "kept");
  box.write(".data.json.tmp-a1B2c3", "partial");
  box.write(".other.json.tmp-a1B2c3", "not ours");
  box.write(".data.json.tmp-toolongname", "not ours either");
  remove_stale_temp_files(file);
  EXPECT_EQ(read_text(file), "kept");
  EXPECT_FALSE(std::filesystem::exists(box / ".data.json.tmp-a1B2c3"));
  EXPECT_TRUE(std::filesystem::exists(box / ".other.json.tmp-a1B2c3"));
  EXPECT_TRUE(std::filesystem::exists(box / ".data.json.tmp-toolongname"));
}

}  // namespace
}  // namespace quillo
