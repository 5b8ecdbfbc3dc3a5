#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/native.h"
#include "platform/result.h"

namespace quillo {

class ContentFile;

struct FileDigests {
  std::string md5;     // 32 lower-case hexadecimal digits
  std::string sha1;    // 40 digits, or empty when not asked for
  std::string sha256;  // 64 digits, or empty when not asked for
};

// The kinds of digest to make, combined with |.
inline constexpr unsigned DIGEST_MD5 = 1;
inline constexpr unsigned DIGEST_SHA1 = 2;
inline constexpr unsigned DIGEST_SHA256 = 4;

// Several digests of one stream of bytes, made in one pass.
class StreamDigests {
 public:
  explicit StreamDigests(unsigned kinds);
  ~StreamDigests();
  StreamDigests(const StreamDigests&) = delete;
  StreamDigests& operator=(const StreamDigests&) = delete;

  // False when the system cannot make one of the kinds asked for.
  bool ok() const;
  void update(const void* data, std::size_t size);
  // The digests asked for as hexadecimal text; empty texts for the others.
  FileDigests finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digests of an open file's content, read in chunks of 4096 bytes up to the size it had
// when opened, so memory does not grow with the file. `read`, when given, is told how many
// bytes were digested: fewer than the size when the file was cut short meanwhile.
Result<FileDigests> digest_content(const ContentFile& file, unsigned kinds,
                                   std::uint64_t* read = nullptr);

// The MD5 (and SHA-256 when asked) of a regular file's content: the bytes it held when opened,
// so a file that keeps growing cannot keep the reader. Nothing else is opened (ContentFile):
// a pipe, socket or device gives nullopt without being read, so it cannot block.
Result<std::optional<FileDigests>> digest_regular_file(const std::filesystem::path& path,
                                                       bool with_sha256);

// The same for the entry `name` of the folder held as `folder_fd`, so a file deeper than
// a path may be long is read too.
Result<std::optional<FileDigests>> digest_regular_file_at(FolderHandle folder_fd,
                                                          const NativeChar* name, bool with_sha256);

// MD5 and SHA-256 of bytes in memory, as lower-case hexadecimal digits.
std::string md5_hex(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace quillo
