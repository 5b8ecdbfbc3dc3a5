#pragma once

#include <string>
#include <vector>

namespace quillo::testing {

// One entry of an archive a test makes.
struct ArchiveEntry {
  enum class Kind { file, link, folder, device };
  std::string name;
  std::string data;  // a file's content, or a link's target
  Kind kind = Kind::file;
};

// An archive in memory, written by libarchive itself: `format` as libarchive names it
// ("zip", "7zip", "ustar", "cpio", "iso9660", "xar", "raw"), `filter` one of its filters
// ("gzip", "bzip2", "xz", "zstd") or none, and a passphrase for an encrypted zip.
std::string make_archive(const std::vector<ArchiveEntry>& entries, const std::string& format,
                         const std::string& filter = {}, const std::string& passphrase = {});

// A zip whose entries overlap, as in the known "non-recursive" bomb: `entries` local headers
// one after the other, each entry's deflate data quoting the headers after it in stored
// blocks and ending in one shared stream that inflates to `zeros` bytes. Its CRCs are
// wrong: a reader has inflated everything before it can tell.
std::string overlapping_zip_bomb(std::size_t entries, std::size_t zeros);

// A tar within a tar, `levels` deep, the innermost holding `innermost` (a multiple of 512
// bytes); written front to back, so ten thousand levels cost no more than their bytes.
std::string nested_tar(std::size_t levels, const std::string& innermost);

// A zip of stored members written byte by byte, each name exactly the bytes given, made by
// "MS-DOS" as Windows archivers say. With `utf8_flag` general-purpose bit 11 says the names
// are UTF-8; without it they are in the archive's code page, as a Chinese Windows archiver
// writes GBK.
std::string stored_zip(const std::vector<ArchiveEntry>& entries, bool utf8_flag);

// The EICAR test string, which every scanner treats as a virus and which harms nothing.
std::string eicar();

}  // namespace quillo::testing
