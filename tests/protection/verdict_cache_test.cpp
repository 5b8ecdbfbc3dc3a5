/*
 * Checks a bounded cache of file verdicts in memory and in its binary file. Entries made by
 * identity() and verdict() are stored, saved, loaded again and compared, often through a reader
 * that counts its calls or damages the bytes on the way. A verdict is found only while the whole
 * identity of the file matches, and dirty() tells whether a save is due. The last tests cover the
 * conversion of digests to prefixes, the identity taken from a real file, and the path of the
 * cache file.
 */
#include "protection/verdict_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs_ops.h"
#include "support/console_lines.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

FileIdentity identity(std::uint64_t n) {
  // Three volumes, file numbers that are not consecutive, times to the nanosecond.
  return {0x800 + n % 3, n * 7919 + 2, n * 31, 1'700'000'000'123'456'789 + static_cast<int>(n),
          1'700'000'100'000'000'001 + static_cast<int>(n)};
}

// Every field follows from n, and the first is n + 1, so a verdict handed out for the wrong entry
// differs from the expected one.
CachedVerdict verdict(std::uint64_t n) {
  return {static_cast<std::uint32_t>(n + 1),
          static_cast<std::uint32_t>(n % 5),
          static_cast<std::uint8_t>(n % 16),
          n * 0x9E3779B97F4A7C15ULL,
          ~n,
          (n << 32) | n};
}

// Reads through the file system and counts what was asked for; `change`, when given, alters
// the bytes before they are handed on, in parts of 1,000 bytes, so that records are cut.
struct CountingReader : VerdictCache::Reader {
  std::vector<fs::path> asked;
  std::function<void(std::string&)> change;
  Status read(const fs::path& path, std::uintmax_t max_bytes, const FilePartTaker& take) override {
    asked.push_back(path);
    Result<std::string> bytes = read_file_bytes(path, max_bytes);
    // A failed read is passed on before `change` or `take` sees anything.
    if (!bytes) return bytes.status();
    if (change) change(bytes.value());
    const std::string_view all = bytes.value();
    // With a header of 24 bytes and records of 57, the first part ends 7 bytes into the 18th
    // record (24 + 17 * 57 = 993). Each part comes with the full size. For an empty file the loop
    // does not run, so the loader has to notice by itself that no part came.
    for (std::size_t at = 0; at < all.size(); at += 1000) {
      // The first refusal by the taker ends the reading and becomes the result.
      if (const Status taken = take(all.substr(at, 1000), all.size()); !taken) return taken;
    }
    return {};
  }
};

TEST(VerdictCache, ManyEntriesComeBackFromTheFileReadOnce) {
  testing::Sandbox box;
  const fs::path file = box / "cache/quillo/verdicts.bin";
  constexpr std::uint64_t COUNT = 20'000;
  {
    // Lives only in this block, so what is found further down can have come only from the file.
    VerdictCache cache;
    EXPECT_FALSE(cache.dirty());
    for (std::uint64_t n = 0; n < COUNT; ++n) cache.store(identity(n), verdict(n));
    EXPECT_TRUE(cache.dirty());
    ASSERT_TRUE(cache.save(file).ok());  // the folder is made
    EXPECT_FALSE(cache.dirty());
    // 20,000 entries at 64 bytes are 1,280,000 bytes; doubling may leave up to half of the room
    // unused, hence the factor 2.
    EXPECT_LE(cache.memory_bytes(), COUNT * 64 * 2);  // rooms grow in doubling steps
  }
  CountingReader reader;
  testing::ConsoleLines said;
  VerdictCache loaded = VerdictCache::load(file, VerdictCache::DEFAULT_CAPACITY, &reader);
  EXPECT_EQ(said.finish(), "");
  ASSERT_EQ(loaded.size(), COUNT);
  EXPECT_FALSE(loaded.dirty());
  for (std::uint64_t n = 0; n < COUNT; ++n) {
    ASSERT_EQ(loaded.find(identity(n)), verdict(n)) << n;
  }
  loaded.erase(identity(5));
  // One entry out and one in: the count is 20,000 again, which the last load checks.
  loaded.store(identity(COUNT), verdict(0));
  EXPECT_FALSE(loaded.find(identity(5)));
  EXPECT_EQ(loaded.find(identity(COUNT)), verdict(0));
  EXPECT_TRUE(loaded.dirty());
  ASSERT_TRUE(loaded.save(file).ok());
  // Neither the lookups, the misses nor the save went back to the reader.
  EXPECT_EQ(reader.asked, std::vector<fs::path>{file});
  EXPECT_EQ(VerdictCache::load(file).size(), COUNT);
}

TEST(VerdictCache, AMissingFileIsAnEmptyCacheSaidNowhere) {
  testing::Sandbox box;
  testing::ConsoleLines said;
  const VerdictCache cache = VerdictCache::load(box / "none/verdicts.bin");
  EXPECT_EQ(said.finish(), "");
  EXPECT_EQ(cache.size(), 0u);
  // A missing file leaves nothing to replace, unlike a damaged one, after which the cache is
  // dirty.
  EXPECT_FALSE(cache.dirty());
}

TEST(VerdictCache, AFolderAtItsNameIsSaidOnceAndRefusedOnSave) {
  testing::Sandbox box;
  const fs::path file = box.make_folder("verdicts.bin");
  testing::ConsoleLines said;
  VerdictCache cache = VerdictCache::load(file);
  EXPECT_EQ(said.finish(), "⚠️ 实时防护的判定缓存无法读取，已忽略: " +
                               utf8_text(file) + " (不是普通文件)\n");
  EXPECT_EQ(cache.size(), 0u);
  cache.store(identity(1), verdict(1));
  const Status saved = cache.save(file);
  EXPECT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("写入判定缓存失败: " + utf8_text(file)), std::string::npos)
      << saved.error();
  // A failed save must leave the mark set, or the entry would be taken as written and no later
  // save would follow.
  EXPECT_TRUE(cache.dirty());
  EXPECT_TRUE(is_folder(file));
}

TEST(VerdictCache, AnyChangedFieldOfTheIdentityIsNotFound) {
  const FileIdentity base = identity(1);
  struct Case {
    const char* field;
    std::function<void(FileIdentity&)> change;
  };
  const Case cases[] = {
      {"size", [](FileIdentity& id) { ++id.size; }},
      {"modified_ns", [](FileIdentity& id) { ++id.modified_ns; }},
      {"changed_ns", [](FileIdentity& id) { --id.changed_ns; }},
      {"file", [](FileIdentity& id) { ++id.file; }},
      {"volume", [](FileIdentity& id) { id.volume ^= 1ULL << 40; }},
  };
  VerdictCache cache;
  cache.store(base, verdict(1));
  for (const Case& c : cases) {
    FileIdentity changed = base;
    c.change(changed);
    EXPECT_FALSE(cache.find(changed)) << c.field;
  }
  // The five misses did not remove the entry: a lookup with other values leaves what is stored
  // alone.
  EXPECT_EQ(cache.find(base), verdict(1));
  // A new version of the same file replaces the old one.
  FileIdentity rewritten = base;
  rewritten.modified_ns += 1'000'000'000;
  cache.store(rewritten, verdict(2));
  // Only the modification time differs, so an entry's place depends on the volume and file number,
  // while size and times decide whether it still holds. Otherwise every rewrite of a file would
  // leave a dead entry behind.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.find(base));
  EXPECT_EQ(cache.find(rewritten), verdict(2));
}

TEST(VerdictCache, ABadFileIsDiscardedWithOneLineAndNeverTrusted) {
  testing::Sandbox box;
  const fs::path file = box / "verdicts.bin";
  VerdictCache made;
  for (std::uint64_t n = 0; n < 10; ++n) made.store(identity(n), verdict(n));
  ASSERT_TRUE(made.save(file).ok());
  const std::string valid = read_file_bytes(file).value();
  // Header, ten records and checksum make 602 bytes. The offsets in the cases below rest on this
  // layout, so a change to it has to be carried over to them.
  ASSERT_EQ(valid.size(), 24u + 10 * 57 + 8);

  const std::string damaged =
      "⚠️ 实时防护的判定缓存已损坏，已丢弃: " + utf8_text(file) + " (";
  const std::string other = "ℹ️ 实时防护的判定缓存来自其他版本，已丢弃\n";
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    std::string line;
  };
  // A file shorter than its count asks for is reported as incomplete, a longer one as not matching
  // the count: a count of 9 asks for 545 bytes of the 602 present, while ten records need 602 and
  // the cut file has 545. A record size of 56 would upset the length too, yet the line names the
  // record size, so that field is judged first.
  const Case cases[] = {
      {"a byte of a record", [](std::string& b) { b[24 + 3 * 57 + 30] ^= 0x04; },
       damaged + "校验和不符)\n"},
      {"a byte of the checksum", [](std::string& b) { b.back() ^= 0x80; },
       damaged + "校验和不符)\n"},
      {"the count", [](std::string& b) { b[20] = 9; }, damaged + "长度与条目数不符)\n"},
      {"the last record cut", [](std::string& b) { b.resize(b.size() - 57); },
       damaged + "文件不完整)\n"},
      {"cut in the header", [](std::string& b) { b.resize(10); }, damaged + "文件不完整)\n"},
      {"empty", [](std::string& b) { b.clear(); }, damaged + "文件不完整)\n"},
      {"bytes added", [](std::string& b) { b += "x"; }, damaged + "长度与条目数不符)\n"},
      {"the magic", [](std::string& b) { b[0] = 'X'; }, damaged + "标识不符)\n"},
      {"the record size", [](std::string& b) { b[16] = 56; }, damaged + "记录大小不符)\n"},
      {"the format version", [](std::string& b) { b[4] = 2; }, other},
      {"the program version", [](std::string& b) { b[9] ^= 1; }, other},
  };
  for (const Case& c : cases) {
    CountingReader reader;
    // The damage is done to the bytes read, not to the file on disk, so each case starts from the
    // same valid file.
    reader.change = c.change;
    testing::ConsoleLines said;
    VerdictCache cache = VerdictCache::load(file, VerdictCache::DEFAULT_CAPACITY, &reader);
    EXPECT_EQ(said.finish(), c.line) << c.what;
    EXPECT_EQ(cache.size(), 0u) << c.what;
    EXPECT_FALSE(cache.find(identity(3))) << c.what;
    // So that the next save replaces the bad file.
    EXPECT_TRUE(cache.dirty()) << c.what;
  }
  // Loading only discards what it read; the file stays as it was until a save.
  EXPECT_EQ(read_file_bytes(file).value(), valid);
}

// Past its capacity a tenth goes at once, spread over the cache: a walk over more files than
// it keeps, in the same order every time, still finds most of them the next time round
// (dropping the least recently used would drop just the files it meets next). A load into a
// smaller cache keeps the most recently used.
TEST(VerdictCache, PastItsCapacityAWalkInOrderStillFindsMostAndALoadKeepsTheNewest) {
  testing::Sandbox box;
  // 100 files more than fit, so each walk has misses and each miss stores, which keeps the
  // dropping going during the walks.
  constexpr std::uint64_t ROOM = 1000, FILES = 1100;
  VerdictCache cache(ROOM);
  for (std::uint64_t n = 0; n < FILES; ++n) {
    cache.store(identity(n), verdict(n));
    // Checked after every store: room is made within the store that needs it, not later.
    ASSERT_LE(cache.size(), ROOM);
  }
  EXPECT_GE(cache.size(), ROOM * 9 / 10);
  for (int walk = 0; walk < 3; ++walk) {
    std::uint64_t found = 0;
    for (std::uint64_t n = 0; n < FILES; ++n) {
      if (cache.find(identity(n))) {
        ++found;
      } else {
        cache.store(identity(n), verdict(n));
      }
    }
    // At least 770 of the 1,100 files, on every walk and not just the first.
    EXPECT_GE(found, FILES * 7 / 10) << "walk " << walk;
  }

  VerdictCache ten(10);
  for (std::uint64_t n = 0; n < 10; ++n) ten.store(identity(n), verdict(n));
  ASSERT_TRUE(ten.find(identity(0)));  // used last
  ASSERT_TRUE(ten.save(box / "verdicts.bin").ok());
  VerdictCache smaller = VerdictCache::load(box / "verdicts.bin", 5);
  EXPECT_EQ(smaller.size(), 5u);
  for (std::uint64_t n = 0; n < 10; ++n) {
    // The lookup of entry 0 made it the newest, so from oldest to newest the order saved is 1, 2,
    // ... 9, 0. The last five are 6, 7, 8, 9 and 0. This needs lookups to count as use and the
    // file to keep that order.
    const bool kept = n == 0 || n >= 6;
    EXPECT_EQ(smaller.find(identity(n)).has_value(), kept) << n;
  }
}

TEST(VerdictCache, ErasingKeepsEveryOtherEntryFindable) {
  VerdictCache cache;
  for (std::uint64_t n = 0; n < 3000; ++n) cache.store(identity(n), verdict(n));
  for (std::uint64_t n = 0; n < 3000; n += 3) cache.erase(identity(n));
  // Erasing what is not there changes nothing: 3000 - 1000 leaves the 2000 expected next.
  cache.erase(identity(1'000'000));  // never stored
  EXPECT_EQ(cache.size(), 2000u);
  for (std::uint64_t n = 0; n < 3000; ++n) {
    ASSERT_EQ(cache.find(identity(n)).has_value(), n % 3 != 0) << n;
  }
}

TEST(VerdictCache, TwoThreadsMayUseItAtOnce) {
  VerdictCache cache(3000);  // small enough that the threads' stores drop entries too
  const auto work = [&cache](std::uint64_t first) {
    for (std::uint64_t n = first; n < first + 4000; ++n) {
      cache.store(identity(n), verdict(n));
      // A miss is allowed here, as a store by either thread may have dropped the entry; a hit must
      // carry the right verdict.
      if (const std::optional<CachedVerdict> found = cache.find(identity(n - 1))) {
        EXPECT_EQ(*found, verdict(n - 1));
      }
      // Usually an entry this thread stored three steps before. At n = 100,002 it is 99,999, which
      // no thread stores, and the erase does nothing.
      if (n % 7 == 0) cache.erase(identity(n - 3));
    }
  };
  // The ranges 1 to 4000 and 100,001 to 104,000 do not overlap, so each number is stored by one
  // thread only.
  std::thread other(work, 1);
  work(100'001);
  other.join();
  // Every entry left is findable, with its own verdict.
  std::size_t found = 0;
  for (const std::uint64_t first : {1, 100'001}) {
    for (std::uint64_t n = first; n < first + 4000; ++n) {
      if (const std::optional<CachedVerdict> v = cache.find(identity(n))) {
        ++found;
        EXPECT_EQ(*v, verdict(n));
      }
    }
  }
  // Equal counts mean that no entry is counted in size() but out of reach of find().
  EXPECT_EQ(found, cache.size());
  EXPECT_GT(found, 2000u);
  EXPECT_LE(found, 3000u);
}

TEST(VerdictCache, DigestPrefixesAreTheirFirstEightBytes) {
  ContentFacts facts;
  facts.md5 = std::array<std::uint8_t, 8>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  facts.sha256 = std::array<std::uint8_t, 8>{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const CachedVerdict v = verdict_of(facts);
  // The first byte of the digest becomes the highest of the number, whatever the byte order of the
  // machine.
  EXPECT_EQ(v.md5_prefix, 0x0123456789abcdefULL);
  EXPECT_EQ(v.sha256_prefix, ~0ULL);
  EXPECT_EQ(v.flags, VERDICT_HAS_MD5 | VERDICT_HAS_SHA256);
  const ContentFacts back = facts_of(v);
  EXPECT_EQ(back.md5, facts.md5);
  // The flags, not a prefix of zero, tell that a digest is absent, so a missing SHA-1 comes back
  // as none.
  EXPECT_EQ(back.sha1, std::nullopt);
  EXPECT_EQ(back.sha256, facts.sha256);
  EXPECT_FALSE(back.archive);
}

TEST(FileIdentity, ComesFromTheEntryWithItsChangeTime) {
  testing::Sandbox box;
  const fs::path a = box.write("a.txt", "one");
  const fs::path b = box.write("b.txt", "two");
  // Setting the modification time back is itself a change, so the change time is newer.
  fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(24 * 365));
  const FileIdentity ia = identity_of(entry_info(a, false).value());
  const FileIdentity ib = identity_of(entry_info(b, false).value());
  EXPECT_EQ(ia.size, 3u);
  // The times are in nanoseconds, so this asks for more than an hour between them; the real gap is
  // about a year.
  EXPECT_GT(ia.changed_ns, ia.modified_ns + 3600LL * 1'000'000'000);
  EXPECT_EQ(ia.volume, ib.volume);
  EXPECT_NE(ia.file, ib.file);
  EXPECT_NE(ia.file, 0u);
  EXPECT_EQ(identity_of(entry_info(a, true).value()), ia);
}

TEST(VerdictCache, ItsFileLiesInTheProgramsCacheFolder) {
  const fs::path home = fs::path("/home") / "u";
#ifdef _WIN32
  EXPECT_EQ(verdict_cache_file(KnownFolders::under_home(home)),
            home / L"AppData\\Local\\Quillo\\cache\\verdicts.bin");
#else
  EXPECT_EQ(verdict_cache_file(KnownFolders::under_home(home)),
            "/home/u/.cache/quillo/verdicts.bin");
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string restore = saved ? saved : "";
  struct Case {
    const char* value;
    fs::path file;
  };
  const fs::path own_home = KnownFolders::from_environment().home;
  // Only an absolute path is taken from the variable; a relative one is passed over as if it were
  // unset.
  const Case cases[] = {
      {"/var/cache/u", "/var/cache/u/quillo/verdicts.bin"},
      {"relative/cache", own_home / ".cache/quillo/verdicts.bin"},
      {nullptr, own_home / ".cache/quillo/verdicts.bin"},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("XDG_CACHE_HOME", c.value, 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    // The folders are read anew for each case. A mismatch does not end the test, so the variable
    // is still put back afterwards.
    EXPECT_EQ(verdict_cache_file(KnownFolders::from_environment()), c.file)
        << (c.value ? c.value : "(unset)");
  }
  // If it was unset before, the last case has already left it so.
  if (saved) ::setenv("XDG_CACHE_HOME", restore.c_str(), 1);
#endif
}

}  // namespace
}  // namespace quillo
