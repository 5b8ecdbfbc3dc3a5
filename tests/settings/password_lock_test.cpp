// The password that guards the program: only a salted key kept, the same key on every
// platform, the wait after three wrong answers, and a record that cannot be read.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/key_derivation.h"
#include "settings/password_lock.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::Sandbox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t FEW_ROUNDS = 1000;  // the same code as the real count, sooner done

std::string hex(const Bytes& bytes) {
  std::string text;
  char two[3];
  for (const unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

// A record well formed in all but, perhaps, its round count.
std::string rounds_record(const std::string& rounds) {
  return R"({"kdf":"pbkdf2-sha256","iterations":)" + rounds + R"(,"salt":")" +
         std::string(32, '0') + R"(","key":")" + std::string(64, '0') + "\"}";
}

// Read whole and closed again (Windows replaces no file that is open).
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// RFC 7914, section 11: PBKDF2-HMAC-SHA-256 of "passwd" with salt "salt", one round.
TEST(KeyDerivation, GivesThePublishedKeyOnEveryPlatform) {
  const Result<Bytes> key = pbkdf2_sha256("passwd", Bytes{'s', 'a', 'l', 't'}, 1, 64);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(hex(key.value()),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  const Result<Bytes> a = secure_random_bytes(16);
  const Result<Bytes> b = secure_random_bytes(16);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.value(), b.value());
}

TEST(PasswordLock, KeepsOnlyASaltedKeyAndKnowsThePasswordAfterARestart) {
  Sandbox box;
  const fs::path data = box / "data";
  {
    PasswordLock lock(data, FEW_ROUNDS);
    EXPECT_FALSE(lock.is_set());
    EXPECT_EQ(lock.check("anything"), PasswordLock::Answer::right);  // nothing guards
    EXPECT_FALSE(lock.set(""));
    ASSERT_TRUE(lock.set("秘密 pass"));
  }
  const std::string stored = read_all(data / PASSWORD_FILE_NAME);
  EXPECT_EQ(stored.find("秘密"), std::string::npos);
  EXPECT_EQ(stored.find("pass"), std::string::npos);
  EXPECT_NE(stored.find("\"kdf\": \"pbkdf2-sha256\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"iterations\": 1000"), std::string::npos) << stored;
#ifndef _WIN32
  EXPECT_EQ(fs::status(data / PASSWORD_FILE_NAME).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  // The stored count is used, whatever a new one would take, as long as it is no more.
  PasswordLock again(data);
  ASSERT_TRUE(again.is_set());
  EXPECT_EQ(again.check("秘密 pass"), PasswordLock::Answer::right);
  EXPECT_EQ(again.check("秘密 pas"), PasswordLock::Answer::wrong);

  // The same password again gets another salt, so another key.
  const Status set_again = again.set("秘密 pass");
  ASSERT_TRUE(set_again) << set_again.error();
  EXPECT_NE(read_all(data / PASSWORD_FILE_NAME), stored);

  ASSERT_TRUE(again.clear());
  EXPECT_FALSE(again.is_set());
  EXPECT_FALSE(fs::exists(data / PASSWORD_FILE_NAME));
}

TEST(PasswordLock, ThreeWrongAnswersWaitThirtySecondsAndARightOneStartsTheCountAgain) {
  Sandbox box;
  auto now = std::chrono::steady_clock::time_point(1000s);
  PasswordLock lock(box / "data", FEW_ROUNDS, [&now] { return now; });
  ASSERT_TRUE(lock.set("right"));
  EXPECT_EQ(lock.check("a"), PasswordLock::Answer::wrong);
  EXPECT_EQ(lock.check("b"), PasswordLock::Answer::wrong);
  EXPECT_EQ(lock.tries_left(), 1);
  EXPECT_EQ(lock.check("right"), PasswordLock::Answer::right);
  EXPECT_EQ(lock.tries_left(), 3);
  for (const char* wrong : {"a", "b", "c"})
    EXPECT_EQ(lock.check(wrong), PasswordLock::Answer::wrong);
  EXPECT_EQ(lock.wait_left(), 30s);
  now += 29s;
  EXPECT_EQ(lock.check("right"), PasswordLock::Answer::waiting);  // not even looked at
  EXPECT_EQ(lock.wait_left(), 1s);
  now += 1s;
  EXPECT_EQ(lock.wait_left(), 0s);
  EXPECT_EQ(lock.check("right"), PasswordLock::Answer::right);
}

TEST(PasswordLock, ARecordThatCannotBeReadIsSaidKeptAsideAndGuardsNothing) {
  const struct {
    const char* name;
    std::string content;
    std::string says = "";  // besides the line's start
  } cases[] = {
      {"not JSON", "{\"kdf\": "},
      {"another derivation", R"({"kdf":"md5","iterations":1,"salt":"00","key":"00"})"},
      {"a salt that is no hex", R"({"kdf":"pbkdf2-sha256","iterations":1000,"salt":"zz","key":")" +
                                    std::string(64, '0') + "\"}"},
      {"a short key", R"({"kdf":"pbkdf2-sha256","iterations":1000,"salt":"00","key":"00"})"},
      {"no rounds", R"({"kdf":"pbkdf2-sha256","iterations":0,"salt":"00","key":")" +
                        std::string(64, '0') + "\"}"},
      // Well formed, but more rounds than the program writes: a check would hold the
      // interface for half an hour, or never give a right answer.
      {"one round more", rounds_record("1001")},
      {"2^31 - 1 rounds", rounds_record("2147483647"), "迭代次数 2147483647 超过上限 1000"},
      {"2^32 - 1 rounds", rounds_record("4294967295"), "迭代次数 4294967295 超过上限 1000"},
      {"2^64 - 1 rounds", rounds_record("18446744073709551615")},
      {"rounds as a fraction", rounds_record("1000.5")},
  };
  for (const auto& c : cases) {
    Sandbox box;
    const fs::path file = box.write("data/" + std::string(PASSWORD_FILE_NAME), c.content);
    CaptureFd out;
    PasswordLock lock(box / "data", FEW_ROUNDS);
    const std::string said = out.finish();
    ASSERT_FALSE(lock.is_set()) << c.name;  // else a check would run every round it asks
    EXPECT_NE(said.find("⚠️ 无法读取密码保护的密码记录"), std::string::npos)
        << c.name << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.name << said;
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(box / "data")) {
      kept = kept || entry.path().filename().string().find(".corrupt-") != std::string::npos;
    }
    EXPECT_TRUE(kept) << c.name;
    ASSERT_TRUE(lock.set("new")) << c.name;  // a new password can be set over it
  }
}

}  // namespace
}  // namespace quillo
