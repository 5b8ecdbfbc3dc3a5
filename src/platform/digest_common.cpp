#include "platform/content_file.h"
#include "platform/digest.h"

#include <algorithm>
#include <cstdint>

namespace quillo {
namespace {

std::string one_digest(unsigned kind, std::string_view data) {
  StreamDigests d(kind);
  if (!d.ok()) return {};
  d.update(data.data(), data.size());
  const FileDigests digests = d.finish();
  return kind == DIGEST_MD5 ? digests.md5 : kind == DIGEST_SHA1 ? digests.sha1 : digests.sha256;
}

}  // namespace

std::string md5_hex(std::string_view data) { return one_digest(DIGEST_MD5, data); }
std::string sha256_hex(std::string_view data) { return one_digest(DIGEST_SHA256, data); }

Result<FileDigests> digest_content(const ContentFile& file, unsigned kinds) {
  StreamDigests digests(kinds);
  if (!digests.ok()) return Result<FileDigests>::failure("摘要算法不可用");
  unsigned char buffer[4096];
  std::uint64_t offset = 0;
  while (offset < file.size()) {
    const std::size_t wanted = std::min<std::uint64_t>(sizeof buffer, file.size() - offset);
    const Result<std::size_t> n = file.read_at(offset, buffer, wanted);
    if (!n) return Result<FileDigests>::failure(n.status());
    if (n.value() == 0) break;  // cut short meanwhile: what was there is digested
    digests.update(buffer, n.value());
    offset += n.value();
  }
  FileDigests result = digests.finish();
  if (result.md5.empty() && result.sha1.empty() && result.sha256.empty()) {
    return Result<FileDigests>::failure("摘要算法不可用");
  }
  return result;
}

Result<std::optional<FileDigests>> digest_regular_file(const std::filesystem::path& path,
                                                       bool with_sha256) {
  return digest_regular_file_at(CURRENT_FOLDER, path.c_str(), with_sha256);
}

Result<std::optional<FileDigests>> digest_regular_file_at(FolderHandle folder_fd,
                                                          const NativeChar* name,
                                                          bool with_sha256) {
  using R = Result<std::optional<FileDigests>>;
  Result<std::optional<ContentFile>> opened = ContentFile::open_at(folder_fd, name);
  if (!opened) return R::failure(opened.status());
  if (!opened.value()) return std::optional<FileDigests>{};
  Result<FileDigests> digests =
      digest_content(*opened.value(), DIGEST_MD5 | (with_sha256 ? DIGEST_SHA256 : 0));
  if (!digests) return R::failure(digests.status());
  return std::optional<FileDigests>(std::move(digests).value());
}

}  // namespace quillo
