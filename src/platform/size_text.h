#pragma once

#include <cstdint>
#include <string>

namespace quillo {

// Sizes as the user sees them: a KB is the byte count divided by 1024, rounded down.
inline std::string kb_number(std::int64_t bytes) { return std::to_string(bytes / 1024); }
inline std::string kb_text(std::int64_t bytes) { return kb_number(bytes) + "KB"; }

}  // namespace quillo
