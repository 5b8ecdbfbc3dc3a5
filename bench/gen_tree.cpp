// quillo_gen_tree [--empty] ROOT FILE_COUNT [SEED]
//
// Makes a reproducible folder tree for the scan benchmark: FILE_COUNT files in nested
// folders (about 50-100 files each, three to four levels below ROOT), mostly small files
// with a few larger ones, and about one file in ten with an extension the scanner hashes.
// No name holds a word that the scanner reports by itself (suspicious folder words or the
// default name patterns), so a scan of the tree finds nothing and measures only the work.
//
// With --empty every file is empty, for trees of a million files that cost little disk.
//
// ROOT is created when missing. A ROOT that holds anything must carry the marker this
// tool leaves behind; a complete tree made with the same count and seed is kept as it is,
// any other tree of ours is cleared and made again.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench_rng.h"
#include "scan/signature_words.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* MARKER_NAME = ".quillo_gen_tree";
constexpr const char* MARKER_NEW_NAME = ".quillo_gen_tree.new";
constexpr const char* MARKER_TAG = "quillo_gen_tree 1";

// The word the scanner flags in a path or a file name that the text holds; no name we make
// may hold one.
std::string_view flagged_word(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return quillo::flagged_word_in(lower);  // a view of the word list, not of `lower`
}

bool has_flagged_word(std::string_view text) { return !flagged_word(text).empty(); }

constexpr std::array<std::string_view, 30> FOLDER_WORDS = {
    "documents", "projects", "photos", "music",   "reports",  "invoices", "archive", "notes",
    "downloads", "assets",   "src",    "include", "lib",      "data",     "configs", "releases",
    "drafts",    "clients",  "scans",  "videos",  "receipts", "designs",  "shared",  "personal",
    "website",   "plugins",  "tools",  "books",   "travel",   "accounts"};

constexpr std::array<std::string_view, 48> FILE_STEMS = {
    "report",  "invoice",  "summary",   "budget",   "meeting",   "draft",   "letter", "contract",
    "notes",   "readme",   "config",    "settings", "index",     "main",    "utils",  "helper",
    "plugin",  "launcher", "installer", "update",   "tool",      "build",   "deploy", "setup",
    "service", "driver",   "module",    "loader",   "client",    "server",  "viewer", "editor",
    "player",  "backup",   "schedule",  "roadmap",  "changelog", "license", "agenda", "minutes",
    "quote",   "order",    "payroll",   "manual",   "guide",     "profile", "resume", "chart"};

// A few Chinese names, as a user of this product would have them.
constexpr std::array<std::string_view, 8> CHINESE_STEMS = {"报告", "会议纪要", "发票", "合同",
                                                           "照片", "预算",     "说明", "工作总结"};

// The extensions the scanner hashes, weighted by how often they turn up.
constexpr std::array<std::string_view, 16> SCANNED_EXTENSIONS = {
    ".exe", ".exe", ".exe", ".dll", ".dll", ".dll", ".js",  ".js",
    ".js",  ".bat", ".cmd", ".jar", ".jar", ".ps1", ".vbs", ".bat"};

constexpr std::array<std::string_view, 32> OTHER_EXTENSIONS = {
    ".txt",  ".txt", ".md",   ".jpg",  ".jpg",  ".jpg", ".png", ".png", ".pdf", ".pdf", ".docx",
    ".xlsx", ".csv", ".json", ".xml",  ".html", ".css", ".py",  ".cpp", ".h",   ".log", ".zip",
    ".mp3",  ".ini", ".conf", ".yaml", ".pptx", ".svg", ".gz",  ".sh",  ".ts",  ".java"};

constexpr std::array<std::string_view, 6> BARE_NAMES = {"Makefile", "LICENSE", "README",
                                                        "CHANGES",  "AUTHORS", "Dockerfile"};

// A file name that is new in its folder and flagged by nothing; `scanned` tells whether it
// carries one of the extensions the scanner hashes.
std::string make_file_name(Rng& rng, bool scanned, const std::set<std::string>& taken) {
  for (;;) {
    std::string ext;
    if (scanned) {
      ext = std::string(rng.pick(SCANNED_EXTENSIONS));
      if (rng.chance(0.05)) {
        for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    } else if (!rng.chance(0.02)) {
      ext = std::string(rng.pick(OTHER_EXTENSIONS));
    }
    std::string stem;
    const std::uint64_t style = rng.between(0, 99);
    char buf[64];
    if (ext.empty()) {
      stem = std::string(rng.pick(BARE_NAMES));
      if (taken.count(stem)) {
        stem += '_';
        stem += std::to_string(rng.between(1, 99));
      }
    } else if ((ext == ".jpg" || ext == ".png") && style < 60) {
      std::snprintf(buf, sizeof buf, "%s_%04u", style < 30 ? "IMG" : "DSC",
                    static_cast<unsigned>(rng.between(1, 9999)));
      stem = buf;
    } else if (style < 35) {
      stem = std::string(rng.pick(FILE_STEMS)) + "_" + std::to_string(rng.between(1, 999));
    } else if (style < 55) {
      std::snprintf(buf, sizeof buf, "%s-%u-%02u", std::string(rng.pick(FILE_STEMS)).c_str(),
                    static_cast<unsigned>(rng.between(2015, 2025)),
                    static_cast<unsigned>(rng.between(1, 12)));
      stem = buf;
    } else if (style < 70) {
      stem = std::string(rng.pick(FILE_STEMS)) + "_" + std::string(rng.pick(FILE_STEMS));
    } else if (style < 80) {
      std::string s(rng.pick(FILE_STEMS));
      s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
      stem = s + " (" + std::to_string(rng.between(1, 20)) + ")";
    } else if (style < 83) {
      stem = std::string(rng.pick(CHINESE_STEMS)) + "_" + std::to_string(rng.between(1, 99));
    } else {
      stem = std::string(rng.pick(FILE_STEMS)) + std::to_string(rng.between(1, 9999));
    }
    std::string name = stem + ext;
    if (!taken.count(name) && !has_flagged_word(name)) return name;
  }
}

std::string make_folder_name(Rng& rng, const std::set<std::string>& taken) {
  for (;;) {
    std::string name;
    const std::uint64_t style = rng.between(0, 99);
    if (style < 15) {
      name = std::to_string(rng.between(2012, 2025));
    } else if (style < 55) {
      name = std::string(rng.pick(FOLDER_WORDS));
    } else {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%s_%02u", std::string(rng.pick(FOLDER_WORDS)).c_str(),
                    static_cast<unsigned>(rng.between(1, 99)));
      name = buf;
    }
    if (!taken.count(name) && !has_flagged_word(name)) return name;
  }
}

// Most files small (100 B - 16 KB, spread evenly on a log scale), a few up to 256 KB.
std::size_t make_file_size(Rng& rng) {
  const bool large = rng.chance(0.02);
  const double lo = large ? 16384.0 : 100.0;
  const double hi = large ? 262144.0 : 16384.0;
  return static_cast<std::size_t>(
      std::exp(std::log(lo) + rng.unit() * (std::log(hi) - std::log(lo))));
}

class TreeMaker {
 public:
  TreeMaker(std::uint64_t file_count, std::uint64_t seed, bool empty_files)
      : remaining_(file_count), seed_(seed), empty_files_(empty_files), rng_(seed) {
    // Each top-level folder gets a subtree of roughly a twelfth of the folders needed.
    const double folders = static_cast<double>(file_count) / 75.0;
    fanout_ = 2;
    while (1 + fanout_ + fanout_ * fanout_ + fanout_ * fanout_ * fanout_ < folders / 12.0) {
      ++fanout_;
    }
  }

  bool make(const fs::path& root) {
    std::set<std::string> top_names;
    while (remaining_ > 0) {
      const std::string name = make_folder_name(rng_, top_names);
      top_names.insert(name);
      const int max_level = rng_.chance(0.5) ? 3 : 4;
      if (!make_folder(root / name, 1, max_level)) return false;
    }
    return true;
  }

  std::uint64_t files() const { return files_; }
  std::uint64_t folders() const { return folders_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t scanned_files() const { return scanned_; }

 private:
  bool make_folder(const fs::path& folder, int level, int max_level) {
    std::error_code ec;
    if (!fs::create_directory(folder, ec) && ec) {
      std::cerr << "quillo_gen_tree: cannot create " << folder << ": " << ec.message() << "\n";
      return false;
    }
    ++folders_;
    const std::uint64_t count = std::min<std::uint64_t>(remaining_, rng_.between(50, 100));
    std::set<std::string> names;
    for (std::uint64_t i = 0; i < count; ++i) {
      const bool scanned = rng_.chance(0.10);
      const std::string name = make_file_name(rng_, scanned, names);
      names.insert(name);
      const std::size_t size = make_file_size(rng_);
      if (!write_file(folder / name, empty_files_ ? 0 : size)) return false;
      if (scanned) ++scanned_;
    }
    remaining_ -= count;
    if (level >= max_level) return true;
    const std::uint64_t lo = fanout_ > 2 ? fanout_ - 1 : 2;
    const std::uint64_t children = rng_.between(lo, fanout_ + 1);
    for (std::uint64_t c = 0; c < children && remaining_ > 0; ++c) {
      const std::string name = make_folder_name(rng_, names);
      names.insert(name);
      if (!make_folder(folder / name, level + 1, max_level)) return false;
    }
    return true;
  }

  // The content comes from its own generator, keyed by the file's number, so that it does
  // not depend on how many tries a name took.
  bool write_file(const fs::path& path, std::size_t size) {
    Rng content(seed_ * 0x100000001B3ull ^ (files_ + 1) * 0xD1B54A32D192ED03ull);
    buffer_.resize((size + 7) / 8 * 8);
    for (std::size_t i = 0; i < buffer_.size(); i += 8) {
      const std::uint64_t word = content.next();
      std::memcpy(buffer_.data() + i, &word, 8);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::cerr << "quillo_gen_tree: cannot create " << path << ": " << std::strerror(errno)
                << "\n";
      return false;
    }
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, buffer_.data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::cerr << "quillo_gen_tree: cannot write " << path << ": " << std::strerror(errno)
                  << "\n";
        ::close(fd);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
      std::cerr << "quillo_gen_tree: cannot write " << path << ": " << std::strerror(errno) << "\n";
      return false;
    }
    ++files_;
    bytes_ += size;
    return true;
  }

  std::uint64_t remaining_;
  std::uint64_t seed_;
  bool empty_files_;
  Rng rng_;
  std::uint64_t fanout_;
  std::uint64_t files_ = 0;
  std::uint64_t folders_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t scanned_ = 0;
  std::vector<unsigned char> buffer_;
};

bool parse_number(std::string_view text, std::uint64_t& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

std::string marker_text(std::uint64_t count, std::uint64_t seed, bool empty_files, bool complete) {
  std::ostringstream out;
  out << MARKER_TAG << "\nfiles " << count << "\nseed " << seed
      << (empty_files ? "\nsizes empty" : "") << "\nstate " << (complete ? "complete" : "partial")
      << "\n";
  return out.str();
}

// The marker's content, or empty when there is none.
std::string read_marker(const fs::path& root) {
  std::ifstream in(root / MARKER_NAME, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_marker(const fs::path& root, const std::string& text) {
  const fs::path fresh = root / MARKER_NEW_NAME;
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(fresh, root / MARKER_NAME, ec);
  return !ec;
}

int usage() {
  std::cerr << "usage: quillo_gen_tree [--empty] ROOT FILE_COUNT [SEED]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // --check-path DIR: fails, naming the word, when DIR holds a word the scanner flags.
  if (argc == 3 && std::string_view(argv[1]) == "--check-path") {
    const std::string_view word = flagged_word(argv[2]);
    if (word.empty()) return 0;
    std::cerr << "bench.sh: " << argv[2] << " holds \"" << word
              << "\"; the scanner would flag every file below it.\n"
                 "bench.sh: move the repository to a path without that word.\n";
    return 1;
  }
  // --empty: every file is empty (a tree of many files that costs little disk).
  const bool empty_files = argc > 1 && std::string_view(argv[1]) == "--empty";
  if (empty_files) {
    --argc;
    ++argv;
  }
  if (argc < 3 || argc > 4) return usage();
  const fs::path root = argv[1];
  std::uint64_t count = 0;
  std::uint64_t seed = 1;
  if (!parse_number(argv[2], count) || count == 0) return usage();
  if (argc == 4 && !parse_number(argv[3], seed)) return usage();

  std::error_code ec;
  const fs::path absolute = fs::absolute(root, ec);
  if (has_flagged_word((ec ? root : absolute).string())) {
    std::cerr << "quillo_gen_tree: warning: " << (ec ? root : absolute)
              << " holds a word the scanner flags; every file below it will count as a threat\n";
  }

  if (fs::exists(root, ec)) {
    if (!fs::is_directory(root, ec)) {
      std::cerr << "quillo_gen_tree: " << root << " exists and is not a folder\n";
      return 1;
    }
    if (!fs::is_empty(root, ec)) {
      const std::string marker = read_marker(root);
      if (marker.rfind(MARKER_TAG, 0) != 0) {
        std::cerr << "quillo_gen_tree: " << root
                  << " is not empty and was not made by quillo_gen_tree; refusing to write there\n";
        return 1;
      }
      if (marker == marker_text(count, seed, empty_files, true)) {
        std::cout << "quillo_gen_tree: " << root.string() << " already holds " << count
                  << " files (seed " << seed << "), kept\n";
        return 0;
      }
      // A tree of ours with other settings, or one left half made: clear it.
      for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename() == MARKER_NAME) continue;
        fs::remove_all(entry.path(), ec);
        if (ec) {
          std::cerr << "quillo_gen_tree: cannot remove " << entry.path() << ": " << ec.message()
                    << "\n";
          return 1;
        }
      }
    }
  } else if (!fs::create_directories(root, ec) && ec) {
    std::cerr << "quillo_gen_tree: cannot create " << root << ": " << ec.message() << "\n";
    return 1;
  }

  if (!write_marker(root, marker_text(count, seed, empty_files, false))) {
    std::cerr << "quillo_gen_tree: cannot write the marker in " << root << "\n";
    return 1;
  }
  TreeMaker maker(count, seed, empty_files);
  if (!maker.make(root)) return 1;
  if (!write_marker(root, marker_text(count, seed, empty_files, true))) {
    std::cerr << "quillo_gen_tree: cannot write the marker in " << root << "\n";
    return 1;
  }
  std::printf(
      "quillo_gen_tree: %s: %llu files in %llu folders, %.1f MB, %llu with a scanned "
      "extension\n",
      root.string().c_str(), static_cast<unsigned long long>(maker.files()),
      static_cast<unsigned long long>(maker.folders()),
      static_cast<double>(maker.bytes()) / (1024.0 * 1024.0),
      static_cast<unsigned long long>(maker.scanned_files()));
  return 0;
}
