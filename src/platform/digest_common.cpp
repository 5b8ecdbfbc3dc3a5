/*
 * Combines the platform's single digests into one pass over a stream, and builds the digests of
 * memory and of files on top. A file goes from digest_regular_file through digest_regular_file_at,
 * which opens it, to digest_content, which feeds its chunks to a StreamDigests. A StreamDigests is
 * checked with ok(), then updated, then finished once. Empty text stands for a digest that was not
 * asked for or could not be made.
 */
#include "platform/content_file.h"
#include "platform/digest.h"
#include "platform/digester.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quillo {

namespace digest_detail {

// High half of the byte first: 0xa7 gives "a7", and 0x05 keeps its leading zero as "05".
std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 0x0f]);
  }
  return hex;
}

}  // namespace digest_detail

using digest_detail::Digester;

// A kind that was not asked for stays an empty optional, which the loops below pass over.
struct StreamDigests::Impl {
  std::optional<Digester> md5, sha1, sha256;
};

StreamDigests::StreamDigests(unsigned kinds) : impl_(std::make_unique<Impl>()) {
  if (kinds & DIGEST_MD5) impl_->md5.emplace(DIGEST_MD5);
  if (kinds & DIGEST_SHA1) impl_->sha1.emplace(DIGEST_SHA1);
  if (kinds & DIGEST_SHA256) impl_->sha256.emplace(DIGEST_SHA256);
}

StreamDigests::~StreamDigests() = default;

bool StreamDigests::ok() const {
  for (const auto* d : {&impl_->md5, &impl_->sha1, &impl_->sha256}) {
    if (*d && !(*d)->ok()) return false;
  }
  return true;
}

void StreamDigests::update(const void* data, std::size_t size) {
  for (auto* d : {&impl_->md5, &impl_->sha1, &impl_->sha256}) {
    if (*d) (*d)->update(data, size);
  }
}

FileDigests StreamDigests::finish() {
  FileDigests result;
  if (impl_->md5) result.md5 = impl_->md5->finish();
  if (impl_->sha1) result.sha1 = impl_->sha1->finish();
  if (impl_->sha256) result.sha256 = impl_->sha256->finish();
  // One kind that could not be made spoils the lot.
  if ((impl_->md5 && result.md5.empty()) || (impl_->sha1 && result.sha1.empty()) ||
      (impl_->sha256 && result.sha256.empty())) {
    return {};
  }
  return result;
}

namespace {

// Gives empty text on failure. That cannot be mistaken for a result, since even empty data has a
// digest of full length.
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

Result<FileDigests> digest_content(const ContentFile& file, unsigned kinds, std::uint64_t* read) {
  StreamDigests digests(kinds);
  if (!digests.ok()) return Result<FileDigests>::failure("摘要算法不可用");
  unsigned char buffer[4096];
  std::uint64_t offset = 0;
  while (offset < file.size()) {
    // The size is fixed at opening, so 10000 bytes are asked for as 4096, 4096 and 1808, and bytes
    // appended later are not read. A read may give less than asked: the offset advances by what
    // came.
    const std::size_t wanted = std::min<std::uint64_t>(sizeof buffer, file.size() - offset);
    const Result<std::size_t> n = file.read_at(offset, buffer, wanted);
    if (!n) return Result<FileDigests>::failure(n.status());
    if (n.value() == 0) break;  // cut short meanwhile: what was there is digested
    digests.update(buffer, n.value());
    offset += n.value();
  }
  // Set before the digests are finished, but left untouched when a read fails.
  if (read != nullptr) *read = offset;
  FileDigests result = digests.finish();
  // finish() empties all texts when one kind fails, so this catches any failure there; it also
  // catches a call that asks for no kind.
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
  // Not a failure: an empty optional tells the caller that this entry is not one to digest.
  if (!opened.value()) return std::optional<FileDigests>{};
  Result<FileDigests> digests =
      digest_content(*opened.value(), DIGEST_MD5 | (with_sha256 ? DIGEST_SHA256 : 0));
  if (!digests) return R::failure(digests.status());
  return std::optional<FileDigests>(std::move(digests).value());
}

}  // namespace quillo
