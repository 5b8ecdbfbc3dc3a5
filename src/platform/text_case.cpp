/*
 * Checks, repairs, lowers and converts text, with UTF-8 as the common form. One incremental
 * checker decides what is valid, and the decoder relies on it, so both accept the same sequences.
 * Lowering takes the ASCII path for plain or invalid text and otherwise asks the platform, falling
 * back to ASCII when that fails. Windows converts through its wide-character calls, other systems
 * through iconv and the encoder here.
 */
#include "platform/text_case.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win/win_util.h"
#else
#include <iconv.h>
#endif

#include <cstdint>
#include <cstring>
#include <locale>
#include <optional>

namespace quillo {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  // Fed one byte at a time, the checker returns 1 for a byte it accepts and 0 for one it refuses.
  // Text that ends inside a sequence also gives 0.
  Utf8Check check;
  for (std::size_t k = i; k < text.size() && k < i + 4; ++k) {
    if (check.feed(text.substr(k, 1)) != 1) return 0;
    if (check.complete()) return k - i + 1;
  }
  return 0;
}

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances i, or nullopt.
std::optional<char32_t> decode(std::string_view text, std::size_t& i) {
  const std::size_t length = sequence_length(text, i);
  if (length == 0) return std::nullopt;
  // Indexed by length, the mask keeps the lead byte's payload; each later byte adds six bits. For
  // E4 B8 AD: 0x4, then 0x138, then 0x4E2D.
  static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(text[i]) & lead_bits[length];
  for (std::size_t k = 1; k < length; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += length;
  return cp;
}

// Appends the code point in one to four bytes; U+FFFD becomes EF BF BD. Surrogates and values
// above U+10FFFF are not refused here, so callers must keep them out.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

#ifdef _WIN32
// The C++ library of Windows knows no locale but "C": the system lowers the whole text
// instead, as it does for names that differ only in case. The text is valid UTF-8.
std::optional<std::string> lower_letters(std::string_view text) {
  const std::wstring units = wide(text);
  if (units.empty()) return std::nullopt;
  const int size = static_cast<int>(units.size());
  std::wstring lower(units.size(), L'\0');
  // The buffer has exactly the input's length, so any other count is taken as failure.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, units.data(), size, lower.data(), size,
                    nullptr, nullptr, 0) != size) {
    return std::nullopt;
  }
  return narrow(lower);
}
#else
const std::ctype<wchar_t>* unicode_ctype() {
  // Looked up once, a failure included. The locale is static too, because the facet lives only as
  // long as a locale holding it.
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale utf8("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t> >(utf8);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return facet;
}

// Letter by letter through the C library's UTF-8 locale; none when there is none. The text
// is valid UTF-8.
std::optional<std::string> lower_letters(std::string_view text) {
  const std::ctype<wchar_t>* facet = unicode_ctype();
  if (facet == nullptr) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The decoder's result is used unchecked, which holds only because the caller has validated
    // the text; decoding also advances i.
    encode(static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(*decode(text, i)))), out);
  }
  return out;
}
#endif

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Returns the index of the first byte that cannot stand where it does, or the size when all fit.
// The bytes still needed and the range allowed for the next one are kept between calls, so a
// sequence may be split across two blocks.
std::size_t Utf8Check::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (need_ == 0) {
      // Runs of ASCII, eight bytes at a time.
      while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        // Some byte has its high bit set; the code below takes bytes singly until the next run.
        if (word & 0x8080808080808080ULL) break;
        i += 8;
      }
      if (i == n) break;
      const unsigned char b = p[i++];
      if (b < 0x80) continue;
      lo_ = 0x80;
      hi_ = 0xBF;
      // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
      if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
      } else if (b == 0xE0) {
        // A second byte below A0 would encode a value under U+0800, which fits in two bytes.
        need_ = 2, lo_ = 0xA0;
      } else if (b == 0xED) {
        // A second byte above 9F would give a surrogate, U+D800 to U+DFFF.
        need_ = 2, hi_ = 0x9F;
      } else if (b >= 0xE1 && b <= 0xEF) {
        need_ = 2;
      } else if (b == 0xF0) {
        // A second byte below 90 would encode a value under U+10000, which fits in three bytes.
        need_ = 3, lo_ = 0x90;
      } else if (b >= 0xF1 && b <= 0xF3) {
        need_ = 3;
      } else if (b == 0xF4) {
        // A second byte above 8F would pass U+10FFFF, the last code point.
        need_ = 3, hi_ = 0x8F;
      } else {
        return i - 1;
      }
      continue;
    }
    const unsigned char b = p[i++];
    if (b < lo_ || b > hi_) return i - 1;
    // The narrowed range applies to the second byte alone; later ones take the full 80 to BF.
    lo_ = 0x80;
    hi_ = 0xBF;
    --need_;
  }
  return n;
}

bool is_valid_utf8(std::string_view text) {
  Utf8Check check;
  // A text cut off after E4 B8 passes the feed, so completeness is asked separately.
  return check.feed(text) == text.size() && check.complete();
}

std::string valid_utf8_or_replaced(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (decode(text, i)) {
      out.append(text.substr(start, i - start));
    } else {
      // One mark for each refused byte: a lone E4 B8 becomes two, and decoding resumes at the very
      // next byte.
      encode(0xFFFD, out);
      ++i;
    }
  }
  return out;
}

std::string to_lower_text(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Invalid text still gets its ASCII letters lowered, its other bytes unchanged.
  if (ascii || !is_valid_utf8(text)) return ascii_lower(text);
  std::optional<std::string> lowered = lower_letters(text);
  return lowered ? std::move(*lowered) : ascii_lower(text);
}

#ifdef _WIN32
std::optional<std::string> gbk_to_utf8(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  // The first call only counts the units; the flag makes invalid bytes fail instead of being
  // replaced.
  const int units = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(units), L'\0');
  if (MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), units) !=
      units) {
    return std::nullopt;
  }
  return narrow(text);
}

std::string utf8_of_wide(std::wstring_view text) { return narrow(text); }
#else
std::optional<std::string> gbk_to_utf8(std::string_view bytes) {
  const iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A GBK character of two bytes takes three in UTF-8.
  std::string out(bytes.size() * 3 / 2 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  // An invalid or cut-off character makes iconv return -1, so a partial conversion is never
  // returned.
  const bool whole =
      iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1) && in_left == 0;
  iconv_close(cd);
  if (!whole) return std::nullopt;
  // Drops the unused tail: two double-byte characters get 10 bytes of room, and six written leave
  // 4.
  out.resize(out.size() - to_left);
  return out;
}

std::string utf8_of_wide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    const auto cp = static_cast<char32_t>(c);
    // Each wide character is taken as a whole code point; what UTF-8 cannot carry becomes U+FFFD,
    // as the encoder requires.
    encode(cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? char32_t{0xFFFD} : cp, out);
  }
  return out;
}
#endif

}  // namespace quillo
