#include "scan/archive_names.h"

#include <algorithm>

#include "platform/text_case.h"

namespace quillo {
namespace {

// The end-of-directory record is 22 bytes, with a comment of up to 65535 after it.
constexpr std::size_t END_RECORD = 22;
constexpr std::size_t LONGEST_TAIL = END_RECORD + 0xFFFF;
constexpr std::size_t CENTRAL_ENTRY = 46;
constexpr std::uint32_t DIRECTORY_LIMIT = 16u << 20;
constexpr unsigned UTF8_NAMES = 1u << 11;

std::uint32_t le(const std::string& data, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

}  // namespace

std::set<std::string> zip_code_page_names(std::uint64_t size, const ArchiveBytes& read) {
  std::set<std::string> names;
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, LONGEST_TAIL));
  std::string tail;
  if (tail_size < END_RECORD || !read(size - tail_size, tail_size, tail)) return names;
  std::size_t end = tail.rfind(std::string_view("PK\x05\x06", 4), tail_size - END_RECORD);
  if (end == std::string::npos) return names;
  // Found from the record's own place, so bytes before the zip (a self-extractor) do not
  // matter. A zip64 directory gives 0xFFFFFFFF here and is not looked at.
  const std::uint32_t directory_size = le(tail, end + 12, 4);
  const std::uint64_t end_at = size - tail_size + end;
  if (directory_size > DIRECTORY_LIMIT || directory_size > end_at) return names;
  std::string directory;
  if (!read(end_at - directory_size, directory_size, directory)) return names;
  for (std::size_t at = 0; at + CENTRAL_ENTRY <= directory.size();) {
    if (directory.compare(at, 4, "PK\x01\x02", 4) != 0) break;
    const std::uint32_t flags = le(directory, at + 8, 2);
    const std::size_t name_size = le(directory, at + 28, 2);
    const std::size_t skip = name_size + le(directory, at + 30, 2) + le(directory, at + 32, 2);
    if (at + CENTRAL_ENTRY + name_size > directory.size()) break;
    if ((flags & UTF8_NAMES) == 0) {
      std::string name = directory.substr(at + CENTRAL_ENTRY, name_size);
      // libarchive turns the backslashes of a name without a slash into slashes.
      if (name.find('/') == std::string::npos) {
        std::string slashed = name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        names.insert(std::move(slashed));
      }
      names.insert(std::move(name));
    }
    at += CENTRAL_ENTRY + skip;
  }
  return names;
}

std::string member_name_text(const char* bytes, const wchar_t* wide, bool utf8_locale,
                             const std::function<bool(std::string_view)>& stored_as_bytes) {
  if (bytes != nullptr) {
    const std::string_view text(bytes);
    if (is_valid_utf8(text)) return std::string(text);
    // Under a UTF-8 locale libarchive converts only the names whose encoding it knows, so
    // bytes that are not UTF-8 are the archive's own. Elsewhere a zip's directory says so.
    if (utf8_locale || stored_as_bytes(text)) {
      if (std::optional<std::string> decoded = gbk_to_utf8(text)) return std::move(*decoded);
      return valid_utf8_or_replaced(text);
    }
  }
  if (wide != nullptr) return utf8_of_wide(wide);
  return bytes != nullptr ? valid_utf8_or_replaced(bytes) : "?";
}

}  // namespace quillo
