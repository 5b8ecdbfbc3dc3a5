#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench_rng.h"

inline std::string hex_digits(Rng& rng, int count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  while (static_cast<int>(text.size()) < count) text.push_back(digits[rng.next() & 15]);
  return text;
}

// One digest the hash list names, with its file's size.
struct ListedDigest {
  std::string md5;
  std::uintmax_t size = 0;
};

// FOLDER/signatures/NAME: `digests` MD5 lines in all, random ones from the seed that name
// nothing ("Bench.Sig-N"), then the listed ones ("Bench.Threat-N"). The same seed and
// digests make the same file.
inline bool write_hash_list(const std::filesystem::path& data_folder, const std::string& name,
                            std::uint64_t seed, int digests,
                            const std::vector<ListedDigest>& listed) {
  const std::filesystem::path folder = data_folder / "signatures";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  Rng rng(seed ^ 0x5DEECE66Dull);
  const int random = std::max(0, digests - static_cast<int>(listed.size()));
  for (int i = 0; i < random; ++i) {
    out << hex_digits(rng, 32) << ":" << rng.between(1, 1000000) << ":Bench.Sig-" << i << "\n";
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    out << listed[i].md5 << ":" << listed[i].size << ":Bench.Threat-" << i << "\n";
  }
  return static_cast<bool>(out.flush());
}
