#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/native.h"
#include "platform/result.h"

namespace quillo {

// A log file open for reading in binary, reached by offset, so the tail of a log is read the
// same way on every platform: only a regular file opens (QuilloError::not_regular_file
// otherwise), and a FIFO or device at the name does not block the opening.
class LogReader {
 public:
  static Result<LogReader> open(const std::filesystem::path& path);
  LogReader(LogReader&& other) noexcept;
  LogReader& operator=(LogReader&& other) noexcept;
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;
  ~LogReader();

  // Up to n bytes at the offset: fewer only where the file ends.
  Result<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t n) const;

 private:
#ifdef _WIN32
  explicit LogReader(void* handle) : handle_(handle) {}
  void* handle_;  // HANDLE
#else
  explicit LogReader(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
#endif
};

}  // namespace quillo
