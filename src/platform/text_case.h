#pragma once

#include <string>
#include <string_view>

namespace quillo {

// Lower case of a text. Valid UTF-8 is lowered letter by letter (not only A-Z); bytes that
// are not valid UTF-8, as a Linux file name may hold, keep their value except A-Z.
std::string to_lower_text(std::string_view text);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8_or_replaced(std::string_view text);

}  // namespace quillo
