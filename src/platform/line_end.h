#pragma once

#include <string_view>

namespace quillo {

// The line break of the text logs the program writes: CR LF on Windows, as its editors and
// tools expect, LF on Linux. Readers of those logs take either.
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

}  // namespace quillo
