#pragma once

// Shared pieces of the fuzz targets: a scratch data folder per fuzzing process, emptied
// before every input, and a check that aborts (so libFuzzer keeps the input) when a
// property of the loaders does not hold.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillo::fuzz {

[[noreturn]] inline void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz property broken: %s %s\n", what, detail.c_str());
  std::abort();
}

inline void check(bool holds, const char* what, const std::string& detail = {}) {
  if (!holds) fail(what, detail);
}

// A private folder in shared memory (or $QUILLO_FUZZ_SCRATCH), removed when the process ends.
class Scratch {
 public:
  static Scratch& get() {
    static Scratch scratch;
    return scratch;
  }
  const std::filesystem::path& path() const { return path_; }

  // Empties the folder.
  void reset() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }

  // Writes `bytes` to `name` inside the folder, making its folders; returns the file's path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) {
    std::error_code ec;
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail("cannot write the input file", file.string());
    return file;
  }

  // The names in a folder of the scratch folder, sorted.
  std::vector<std::string> names(const std::filesystem::path& sub = {}) const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_ / sub)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  Scratch() {
    const char* base = std::getenv("QUILLO_FUZZ_SCRATCH");
    std::string pattern = std::string(base && *base ? base : "/dev/shm") + "/quillo-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("cannot make the scratch folder", pattern);
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path path_;
};

inline std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string_view view_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// After a failed load the engine keeps the file: either untouched or copied aside whole.
// `relative` is the data file in the scratch folder; a copy is named "{name}.corrupt-...".
inline void check_file_kept(const std::filesystem::path& relative, std::string_view input) {
  Scratch& scratch = Scratch::get();
  const std::filesystem::path folder = scratch.path() / relative.parent_path();
  const std::string name = relative.filename().string();
  bool kept = bytes_of(scratch.path() / relative) == input;
  for (const std::string& entry : scratch.names(relative.parent_path())) {
    if (entry.rfind(name + ".corrupt-", 0) == 0 && bytes_of(folder / entry) == input) {
      kept = true;
    }
  }
  check(kept, "the input file is neither unchanged nor copied aside", relative.string());
}

// The input with every "$D" replaced by the scratch folder's path, so that inputs can name
// the files a target plants there and nothing else.
inline std::string in_scratch(std::string_view input) {
  const std::string folder = Scratch::get().path().string();
  std::string out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '$' && i + 1 < input.size() && input[i + 1] == 'D') {
      out += folder;
      ++i;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// Every entry below a folder of the scratch folder, links not followed: its relative path
// and what it is (a file's bytes, a link's target, or a folder).
inline std::vector<std::string> tree_of(const std::filesystem::path& sub) {
  std::vector<std::string> out;
  const std::filesystem::path root = Scratch::get().path() / sub;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    std::string line = path.lexically_relative(root).string() + " = ";
    if (it->is_symlink(ec)) {
      line += "link " + std::filesystem::read_symlink(path, ec).string();
    } else if (it->is_directory(ec)) {
      line += "folder";
    } else {
      line += bytes_of(path);
    }
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillo::fuzz
