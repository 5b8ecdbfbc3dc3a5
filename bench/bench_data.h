#pragma once

#include <filesystem>
#include <system_error>

// The benchmarks' private data folder: scan_bench_data beside the build's bin folder,
// holding the default signatures.
inline std::filesystem::path default_bench_data_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path() / "scan_bench_data";
  // <build>/bin/<tool> -> <build>/scan_bench_data
  return exe.parent_path().parent_path() / "scan_bench_data";
}
