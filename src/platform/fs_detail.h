#pragma once

// Inside the platform layer: what both halves of the file helpers share.

#include <cstddef>
#include <cstdint>

#include "platform/result.h"

namespace quillo::fs_detail {

// The largest part read_file_parts hands on at once.
inline constexpr std::size_t READ_PART_BYTES = std::size_t{1} << 20;

// The refusal of a file larger than a reader takes.
Status too_large_failure(std::uintmax_t size, std::uintmax_t max_bytes);

}  // namespace quillo::fs_detail
