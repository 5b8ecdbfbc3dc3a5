// quillo_signatures_bench --make-hsb COUNT FILE     SHA-256 lines "digest:size:name"
// quillo_signatures_bench --make-hdb COUNT FILE     MD5 lines "digest:size:name"
// quillo_signatures_bench --make-json COUNT FILE    a virus_db.json listing COUNT MD5 digests
// quillo_signatures_bench --make-rules COUNT FILE   COUNT YARA rules that match no bench file
// quillo_signatures_bench --load DATA_FOLDER
//
// The makers write reproducible signature files for the benchmarks (SplitMix64 digests, so
// no file of a generated tree matches). --load loads the data folder's virus_db.json and
// signature folder once, as the program's start does, and prints one line: the seconds it
// took, the digests loaded, the resident memory it added and that per digest, and the
// process's peak.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "proc_status.h"
#include "scan/virus_database.h"

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15ull;
std::uint64_t next() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string hex(std::size_t bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  while (text.size() < 2 * bytes) {
    std::uint64_t v = next();
    for (int i = 0; i < 16 && text.size() < 2 * bytes; ++i, v >>= 4) text.push_back(digits[v & 15]);
  }
  return text;
}

int make(const std::string& kind, long count, const char* file) {
  std::ofstream out(file, std::ios::binary);
  if (kind == "--make-json") {
    out << "{\n  \"md5\": [\n";
    for (long i = 0; i < count; ++i)
      out << "    \"" << hex(16) << (i + 1 < count ? "\",\n" : "\"\n");
    out << "  ],\n  \"sha256\": [],\n  \"patterns\": [\n    \"malware\"\n  ]\n}";
  } else if (kind == "--make-rules") {
    for (long i = 0; i < count; ++i) {
      out << "rule bench_" << i << " {\n  strings:\n    $a = \"qz" << hex(6) << "\"\n    $b = { "
          << hex(1) << " " << hex(1) << " " << hex(1) << " " << hex(1) << " " << hex(1) << " "
          << hex(1) << " }\n  condition:\n    any of them\n}\n";
    }
  } else {
    const bool sha = kind == "--make-hsb";
    for (long i = 0; i < count; ++i) {
      out << hex(sha ? 32 : 16) << ":" << (next() % 1000000) << ":Bench.Sig-" << i << "\n";
    }
  }
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]).rfind("--make-", 0) == 0) {
    return make(argv[1], std::atol(argv[2]), argv[3]);
  }
  if (argc != 3 || std::string(argv[1]) != "--load") {
    std::cerr << "usage: quillo_signatures_bench --make-{hsb,hdb,json,rules} COUNT FILE | --load "
                 "DATA_FOLDER\n";
    return 2;
  }
  quillo::send_console_lines_to_error();
  const long before = status_kb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const quillo::VirusDatabase db(argv[2]);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = status_kb("VmRSS:");
  const quillo::SignatureCounts counts = db.counts();
  const std::size_t digests = counts.database_digests + counts.feed_digests;
  std::printf(
      "load_s=%.3f digests=%zu rss_added_kb=%ld bytes_per_digest=%.1f peak_kb=%ld\n", seconds,
      digests, after - before,
      digests ? 1024.0 * static_cast<double>(after - before) / static_cast<double>(digests) : 0.0,
      status_kb("VmHWM:"));
  return 0;
}
