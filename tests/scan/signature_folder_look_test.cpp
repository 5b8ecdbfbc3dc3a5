// When the periodic look at the signature folder makes a reload due: a change that has held
// still from one look to the next, never a file still being downloaded or written.

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "scan/signature_folder.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
namespace fs = std::filesystem;

const std::string RULE = "rule seen_bytes { strings: $a = \"seen bytes\" condition: $a }\n";
const std::string DIGEST_LINE = md5_hex("known bad bytes") + "\n";

class Look : public ::testing::Test {
 protected:
  Look() : folder(box.make_folder("signatures")) {
    box.write("signatures/good.hdb", md5_hex("good") + ":4:Good\n");
  }

  fs::path put(const std::string& name, const std::string& content) const {
    return box.write(fs::path("signatures") / name, content);
  }
  static void append(const fs::path& file, const std::string& more) {
    std::ofstream(file, std::ios::binary | std::ios::app) << more;
  }

  Sandbox box;
  fs::path folder;
};

// A download or an editor's file appearing, growing and holding still in the folder is
// neither looked at nor loaded: no reload is ever due, and the load names only good.hdb.
TEST_F(Look, UnfinishedAndHiddenFilesNeverMakeAReloadDue) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {".download.part", DIGEST_LINE}, {"feed.txt.part", DIGEST_LINE},
      {"rules.yar.PART", RULE},        {"list.hdb.tmp", DIGEST_LINE},
      {"rules.yara.Tmp", RULE},        {"feed.txt.crdownload", DIGEST_LINE},
      {"rules.yar.CRDOWNLOAD", RULE},  {".hidden.yar", RULE},
      {".feed.txt", DIGEST_LINE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureFolderLook look(folder);
    const fs::path file = put(c.name, c.content);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(look.look()) << "growing, look " << i;
      append(file, c.content);
    }
    EXPECT_FALSE(look.look());
    EXPECT_FALSE(look.look()) << "held still";
    CaptureFd out;
    const FolderSignatures loaded = load_signature_folder(folder);
    EXPECT_EQ(out.finish(), "✅ 已加载特征文件: good.hdb: 1 条\n");
    EXPECT_EQ(loaded.feeds.size(), 1u);
    EXPECT_EQ(loaded.rules, nullptr);
    fs::remove(file);
  }
}

// A new or removed hash list or rule file is due at the second look that finds it, once.
TEST_F(Look, AFinishedChangeIsDueAtTheSecondLook) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"rules.yar", RULE},
      {"feed.txt", DIGEST_LINE},
      {"feed.hdb", md5_hex("known bad bytes") + ":15:Feed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureFolderLook look(folder);
    EXPECT_FALSE(look.look()) << "unchanged";
    const fs::path file = put(c.name, c.content);
    EXPECT_FALSE(look.look()) << "first look: pending";
    EXPECT_TRUE(look.look()) << "second look: held still";
    EXPECT_FALSE(look.look()) << "loaded";
    fs::remove(file);
    EXPECT_FALSE(look.look());
    EXPECT_TRUE(look.look()) << "the removal";
    EXPECT_FALSE(look.look());
  }
}

// A file that grows between every look is never due; the look after it stops is.
TEST_F(Look, AGrowingFileIsDueOnlyOnceItHoldsStill) {
  SignatureFolderLook look(folder);
  const fs::path file = put("feed.txt", DIGEST_LINE);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(look.look()) << i;
    append(file, DIGEST_LINE);
  }
  EXPECT_FALSE(look.look()) << "the first look at its last size";
  EXPECT_TRUE(look.look());
}

// A rewrite of the same size counts by its modification time; a change undone before the
// second look is no change.
TEST_F(Look, SameSizeRewritesCountAndUndoneChangesDoNot) {
  const fs::path good = folder / "good.hdb";
  const fs::file_time_type written = fs::last_write_time(good);
  SignatureFolderLook look(folder);
  fs::last_write_time(good, written + std::chrono::hours(1));
  EXPECT_FALSE(look.look());
  EXPECT_TRUE(look.look());

  const fs::path extra = put("extra.txt", DIGEST_LINE);
  EXPECT_FALSE(look.look());
  fs::remove(extra);
  EXPECT_FALSE(look.look()) << "back as loaded";
  EXPECT_FALSE(look.look());
}

// A load by other means (the user's reload) takes the state read before it: what was pending
// is forgotten, and a change made while it read is still due.
TEST_F(Look, ALoadByOtherMeansTakesTheStateBeforeIt) {
  SignatureFolderLook look(folder);
  put("feed.txt", DIGEST_LINE);
  EXPECT_FALSE(look.look());
  look.loaded(signature_folder_state(folder));
  EXPECT_FALSE(look.look());
  EXPECT_FALSE(look.look()) << "nothing left pending";

  const std::string before = signature_folder_state(folder);
  put("rules.yar", RULE);  // while that load read the folder
  look.loaded(before);
  EXPECT_FALSE(look.look());
  EXPECT_TRUE(look.look());
}

}  // namespace
}  // namespace quillo
