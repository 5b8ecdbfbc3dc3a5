#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// Lower case of a text. Valid UTF-8 is lowered letter by letter (not only A-Z); bytes that
// are not valid UTF-8, as a Linux file name may hold, keep their value except A-Z.
std::string to_lower_text(std::string_view text);

// A UTF-8 check that takes the bytes in pieces, so a sequence may span two of them. Valid
// means well formed: no overlong form, no surrogate, nothing above U+10FFFF.
class Utf8Check {
 public:
  // The offset in `bytes` of the first byte that cannot be part of valid UTF-8, or its size.
  std::size_t feed(std::string_view bytes);
  // True when no sequence is left open at the end of what was fed.
  bool complete() const { return need_ == 0; }

 private:
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8_or_replaced(std::string_view text);

// Text in the code page Chinese Windows writes (GBK, code page 936), as UTF-8; nullopt when
// the bytes are not valid in it.
std::optional<std::string> gbk_to_utf8(std::string_view bytes);

// Wide text (UTF-16 on Windows, UTF-32 on Linux) as UTF-8; what is not a character becomes
// U+FFFD.
std::string utf8_of_wide(std::wstring_view text);

}  // namespace quillo
