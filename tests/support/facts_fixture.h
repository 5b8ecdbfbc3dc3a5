// What the tests of the content facts share: a data folder of signatures written by the
// test, loaded into a set, and files judged with facts.

#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/native.h"
#include "scan/digest_table.h"
#include "scan/file_checker.h"
#include "scan/signature_set.h"
#include "scan/virus_database.h"
#include "support/sandbox.h"

namespace quillo::testing {

namespace fs = std::filesystem;

using Prefix = std::array<std::uint8_t, 8>;

inline std::string sha1_hex(const std::string& data) {
  StreamDigests made(DIGEST_SHA1);
  made.update(data.data(), data.size());
  return made.finish().sha1;
}

// Sixteen hex digits make the eight bytes. A text that does not parse fails the test but does not
// stop it, so a prefix is still returned.
inline Prefix prefix_of(const std::string& hex) {
  Prefix prefix{};
  EXPECT_TRUE(parse_hex_digest(hex.substr(0, 16), 8, false, prefix.data())) << hex;
  return prefix;
}

// A test writes its files with database and list first and then calls load, which opens a new
// VirusDatabase on the folder each time. Files written later need another load.
class Facts : public ::testing::Test {
 protected:
  fs::path data() const { return box / "data"; }
  // A database whose virus_db.json names `md5` (no patterns unless given).
  void database(const std::vector<std::string>& md5, const std::string& patterns = "[]") const {
    // {"a", "b"} becomes ["a", "b"]: the separator goes before each value but the first. Values
    // are not escaped, and `patterns` is put in as raw JSON.
    std::string json = "{\"md5\": [";
    for (std::size_t i = 0; i < md5.size(); ++i) json += (i ? ", \"" : "\"") + md5[i] + "\"";
    box.write("data/virus_db.json", json + "], \"sha256\": [], \"patterns\": " + patterns + "}");
  }
  void list(const std::string& name, const std::string& content) const {
    box.write(fs::path("data/signatures") / name, content);
  }
  std::shared_ptr<const SignatureSet> load() {
    // Lives until the function returns, so what the database prints while loading is captured too.
    CaptureFd quiet;
    return VirusDatabase(data()).snapshot();
  }
  CheckVerdict judge(FileChecker& checker, const fs::path& file, const VerdictRules& rules,
                     ContentFacts& facts, const std::function<bool()>& keep_going = {}) {
    CaptureFd quiet;
    return checker.check_at(CURRENT_FOLDER, file.c_str(), file, rules, keep_going, &facts);
  }
  Sandbox box;
};

// Takes a plain function pointer, so a lambda passed here must not capture. It changes rules that
// start from their defaults.
inline VerdictRules with(void (*change)(VerdictRules&)) {
  VerdictRules rules;
  change(rules);
  return rules;
}

}  // namespace quillo::testing
