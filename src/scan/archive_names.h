#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace quillo {

// Reads `n` bytes at `offset` of an archive into `out`; false when they cannot be read.
using ArchiveBytes = std::function<bool(std::uint64_t offset, std::size_t n, std::string& out)>;

// The names a zip of `size` bytes stores in its own code page, as its central directory gives
// them: those of the entries whose general-purpose bit 11 does not say UTF-8. Empty when the
// directory cannot be found or is larger than a name list should be.
std::set<std::string> zip_code_page_names(std::uint64_t size, const ArchiveBytes& read);

// A member's name as UTF-8, from what libarchive gives: `bytes` in the thread's multibyte
// encoding (`utf8_locale` when that is UTF-8) and `wide`, either of them null. UTF-8 where the
// bytes are valid UTF-8; the archive's own code page (GBK, as Chinese Windows archivers write)
// where they are the archive's own bytes, as `stored_as_bytes` tells for a zip; else the wide
// name; what is none of these keeps its valid part, the rest replaced by U+FFFD.
std::string member_name_text(const char* bytes, const wchar_t* wide, bool utf8_locale,
                             const std::function<bool(std::string_view)>& stored_as_bytes);

}  // namespace quillo
