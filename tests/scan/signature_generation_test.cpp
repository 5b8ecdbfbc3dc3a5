// The signature set's answers for a cache of verdicts: whether a digest known by its first
// bytes may be in a table, and the generations that tell one load of signatures from another.

#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "scan/digest_table.h"
#include "scan/signature_set.h"
#include "scan/yara_rules.h"
#include "support/facts_fixture.h"

namespace quillo {
namespace {

using testing::Facts;
using testing::Prefix;
using testing::sha1_hex;
using testing::with;

// --- DigestTable::contains_prefix ---

// Every grouping (none, one byte, two bytes), with and without sizes: a start is found when
// an entry has it at the file's size or at any, and never for a start one bit away; the
// answers agree with a search through every entry.
TEST(DigestTablePrefix, FindsExactlyTheStartsOfEntriesThatFitTheSize) {
  for (const std::size_t count : {3u, 5000u, 70000u}) {
    for (const bool sized : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (sized ? " sized" : " any size"));
      std::mt19937_64 random(count * 2 + sized);
      struct Entry {
        std::array<std::uint8_t, 32> digest;
        std::uint32_t size;
      };
      std::vector<Entry> entries;
      DigestTable table(DigestKind::sha256);
      const auto add = [&](const std::array<std::uint8_t, 32>& digest, std::uint32_t size) {
        entries.push_back({digest, size});
        table.add(digest.data(), size, static_cast<std::uint32_t>(entries.size()));
      };
      const auto random_digest = [&] {
        std::array<std::uint8_t, 32> d;
        for (auto& b : d) b = static_cast<std::uint8_t>(random());
        return d;
      };
      for (std::size_t i = 0; i + 3 < count; ++i) {
        add(random_digest(), sized && i % 2 ? static_cast<std::uint32_t>(i) : ANY_FILE_SIZE);
      }
      // Two digests that share their first 8 bytes, of two sizes; one of any size; one
      // of a huge file.
      const std::array<std::uint8_t, 32> sized_one = random_digest();
      std::array<std::uint8_t, 32> same_start = random_digest();
      std::copy(sized_one.begin(), sized_one.begin() + 8, same_start.begin());
      const std::array<std::uint8_t, 32> any_size = random_digest();
      const std::array<std::uint8_t, 32> huge = random_digest();
      add(sized_one, sized ? 100 : ANY_FILE_SIZE);
      add(same_start, sized ? 200 : ANY_FILE_SIZE);
      add(any_size, ANY_FILE_SIZE);
      if (sized) add(huge, HUGE_FILE_SIZE);
      table.finish();

      const auto start = [](const std::array<std::uint8_t, 32>& d) {
        Prefix p;
        std::copy(d.begin(), d.begin() + 8, p.begin());
        return p;
      };
      const auto flipped = [&](const std::array<std::uint8_t, 32>& d, std::size_t byte) {
        Prefix p = start(d);
        p[byte] ^= 1;
        return p;
      };
      struct Case {
        const char* what;
        Prefix prefix;
        std::uint64_t size;
        bool found;
      } cases[] = {
          {"present at its size", start(sized_one), 100, true},
          {"the same start at the other entry's size", start(sized_one), 200, true},
          {"the same start at another size", start(sized_one), 300, !sized},
          {"any size", start(any_size), 123456789, true},
          {"last byte of the start differs", flipped(sized_one, 7), 100, false},
          {"first byte differs (another group)", flipped(sized_one, 0), 100, false},
          {"second byte differs", flipped(any_size, 1), 5, false},
          {"absent", start(random_digest()), 100, false},
          {"a huge file's entry", start(huge), std::uint64_t{1} << 33, false},
          {"a huge file's entry at its own size", start(huge), HUGE_FILE_SIZE, false},
      };
      for (const Case& c : cases) {
        EXPECT_EQ(table.contains_prefix(c.prefix.data(), c.size), c.found) << c.what;
      }
      // Against every entry, for starts that are there and starts a bit away.
      for (std::size_t i = 0; i < entries.size(); i += 1 + entries.size() / 300) {
        for (const std::size_t byte : {8u, 7u, 2u}) {
          Prefix p = start(entries[i].digest);
          if (byte < 8) p[byte] ^= 0x80;
          const std::uint64_t size = entries[i].size == ANY_FILE_SIZE ? 7 : entries[i].size;
          bool expected = false;
          for (const Entry& e : entries) {
            expected = expected ||
                       (std::equal(p.begin(), p.end(), e.digest.begin()) &&
                        (e.size == ANY_FILE_SIZE || (e.size != HUGE_FILE_SIZE && e.size == size)));
          }
          EXPECT_EQ(table.contains_prefix(p.data(), size), expected) << i << " " << byte;
        }
      }
    }
  }
  EXPECT_FALSE(DigestTable(DigestKind::md5).contains_prefix(Prefix{}.data(), 0));
}

// --- Generations ---

// The generations come from what was loaded: the same files give the same values in a new
// load, each changes with what it covers and not with the rest.
TEST_F(Facts, GenerationsFollowTheContentTheyCover) {
  database({md5_hex("a")}, "[\"worm\"]");
  list("a.hdb", md5_hex("b") + ":*:B\n");
  if (yara_available()) list("r.yar", "include \"inc/x.yar\"\nrule r { condition: x }\n");
  box.write("data/signatures/inc/x.yar", "private rule x { condition: false }\n");
  struct Generations {
    std::uint32_t digests, rules, content;
    bool operator==(const Generations&) const = default;
  };
  const auto generations = [&] {
    const std::shared_ptr<const SignatureSet> set = load();
    return Generations{set->digest_generation(), set->rules_generation(),
                       set->content_generation({})};
  };
  const Generations first = generations();
  EXPECT_EQ(generations(), first);

  struct Change {
    const char* what;
    std::function<void()> change;
    bool digests, rules;
  };
  const std::vector<Change> changes = {
      {"a pattern", [&] { database({md5_hex("a")}, "[\"virus\"]"); }, false, false},
      {"virus_db.json's digests", [&] { database({md5_hex("c")}, "[\"virus\"]"); }, true, false},
      {"a list's digest", [&] { list("a.hdb", md5_hex("d") + ":*:B\n"); }, true, false},
      {"a list's size", [&] { list("a.hdb", md5_hex("d") + ":5:B\n"); }, true, false},
      {"a new list", [&] { list("b.txt", sha1_hex("e") + "\n"); }, true, false},
      {"a rule file", [&] { list("s.yar", "rule s { condition: false }\n"); }, false, true},
      {"what a rule includes",
       [&] { box.write("data/signatures/inc/x.yar", "private rule x { condition: true }\n"); },
       false, true},
  };
  Generations last = first;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.change();
    const Generations now = generations();
    const bool rules_change = c.rules && yara_available();
    EXPECT_EQ(now.digests != last.digests, c.digests);
    EXPECT_EQ(now.rules != last.rules, rules_change);
    EXPECT_EQ(now.content != last.content, rules_change);
    last = now;
  }

  // The content generation follows the settings that decide how far content is read.
  const std::shared_ptr<const SignatureSet> set = load();
  const std::uint32_t base = set->content_generation({});
  const std::vector<std::pair<const char*, VerdictRules>> settings = {
      {"archives", with([](VerdictRules& r) { r.archives = false; })},
      {"member bytes", with([](VerdictRules& r) { r.archive_limits.member_bytes = 1; })},
      {"total bytes", with([](VerdictRules& r) { r.archive_limits.total_bytes = 1; })},
      {"members", with([](VerdictRules& r) { r.archive_limits.members = 1; })},
      {"depth", with([](VerdictRules& r) { r.archive_limits.depth = 1; })},
      {"ratio", with([](VerdictRules& r) { r.archive_limits.ratio = 1; })},
      {"ratio floor", with([](VerdictRules& r) { r.archive_limits.ratio_floor = 1; })},
      {"content limit", with([](VerdictRules& r) { r.content_limit = 1; })},
  };
  for (const auto& [what, rules] : settings) {
    EXPECT_NE(set->content_generation(rules), base) << what;
  }
  const std::vector<std::pair<const char*, VerdictRules>> unrelated = {
      {"heuristics", with([](VerdictRules& r) { r.heuristics = Heuristics::off; })},
      {"path words", with([](VerdictRules& r) { r.path_words = false; })},
      {"rule timeout", with([](VerdictRules& r) { r.rule_timeout_seconds = 1; })},
      {"archive time", with([](VerdictRules& r) { r.archive_limits.time = {}; })},
  };
  for (const auto& [what, rules] : unrelated) {
    EXPECT_EQ(set->content_generation(rules), base) << what;
  }
}

}  // namespace
}  // namespace quillo
