#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/native.h"
#include "platform/result.h"

namespace quillo {

struct FileDigests {
  std::string md5;     // 32 lower-case hexadecimal digits
  std::string sha256;  // 64 digits, or empty when not asked for
};

// The digests of a regular file's content, read once in chunks of 4096 bytes: the bytes it
// held when opened, so a file that keeps growing cannot keep the reader. Nothing else is
// opened: a pipe, socket or device gives nullopt without being read, so it cannot block. On
// Windows a folder and a link (a reparse point standing for another name) give nullopt too,
// and the file is opened so that others may still write, rename and delete it.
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
