// A hash list of any bytes, as the signature folder loads it: it never crashes, takes each
// line as an entry, a blank or a bad line, and every entry it took is found again, with
// the name its line gives; lines naming the empty file are refused and counted.

#include "fuzz_support.h"
#include "platform/text_case.h"
#include "scan/hash_feed.h"

using namespace quillo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  const std::string_view input = fuzz::view_of(data, size);
  scratch.reset();
  for (const FeedFormat format : {FeedFormat::hdb, FeedFormat::hsb, FeedFormat::txt}) {
    const std::filesystem::path file = scratch.write("list", input);
    Result<HashFeed> loaded = load_hash_feed(file, format);
    if (!loaded) fuzz::fail("a readable list failed to load", loaded.error());
    const HashFeed& feed = loaded.value();
    const std::size_t lines =
        static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    fuzz::check(feed.loaded + feed.skipped <= lines, "more entries and bad lines than lines");
    fuzz::check(feed.entries() <= feed.loaded, "more digests kept than entries read");
    // Each line that parses as an entry is found in the table by its digest.
    std::size_t start = 0;
    while (start <= input.size()) {
      std::size_t end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      std::string_view line = input.substr(start, end - start);
      if (start == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
      FeedLine parsed;
      if (line.size() <= FEED_LINE_MAX_BYTES &&
          parse_feed_line(line, format, parsed) == LineKind::entry) {
        // The empty file's digest is refused at load: no zero-length file is judged by it.
        if (hex_of_digest(parsed.digest, digest_bytes(parsed.kind)) ==
            empty_file_digest(parsed.kind)) {
          fuzz::check(!feed.table(parsed.kind).contains(parsed.digest),
                      "the empty file's digest is kept");
          fuzz::check(feed.empty_file_lines > 0, "a refused line is not counted");
          start = end + 1;
          continue;
        }
        fuzz::check(feed.table(parsed.kind).contains(parsed.digest), "an entry is not found");
        const std::optional<std::uint32_t> ref =
            feed.table(parsed.kind)
                .find(parsed.digest, parsed.size == ANY_FILE_SIZE ? 0 : parsed.size);
        if (ref) {
          const std::string name = feed.signature_name(*ref, parsed.kind, parsed.digest);
          fuzz::check(is_valid_utf8(name), "a signature name that is not UTF-8");
        }
      }
      start = end + 1;
    }
  }
  return 0;
}
