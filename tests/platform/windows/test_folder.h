/*
 * Ties a real directory on disk to the lifetime of one object: the constructor claims a name, the
 * const members build paths and files beneath it, and the destructor deletes the whole tree.
 * Copying is deleted because two owners would both remove the same folder.
 */
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quillo::testing {

// A fresh folder below the Wine prefix's temporary folder for one test, removed afterwards;
// files are written in binary, as the logs are.
class TestFolder {
 public:
  TestFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    const std::filesystem::path base(std::wstring(temp, n));
    // Creating the directory is what claims the name: it fails if the name exists, and the next
    // number is tried. Process 42 starts at 42000.
    for (unsigned i = ::GetCurrentProcessId() * 1000u;; ++i) {
      path_ = base / ("quillo-test-" + std::to_string(i));
      if (::CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
  }
  ~TestFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }
  std::filesystem::path write(const std::filesystem::path& relative,
                              const std::string& content) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes when this statement ends, before the path is returned.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quillo::testing
