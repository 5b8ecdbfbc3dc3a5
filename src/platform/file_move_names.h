#pragma once

// Inside the platform layer: the names of the temporary copies that moves across volumes
// write, shared by both halves of the mover.

#include <string>
#include <string_view>

namespace quillo::move_detail {

// A fresh temporary name beside the target `name`: ".{name}.part-XXXXXX".
std::string part_name(const std::string& name);

// Whether `entry` is such a copy for `name`, or for any name when `name` is empty.
bool is_leftover_of(std::string_view entry, const std::string& name);

// Whether tests asked every rename to act as if it crossed volumes.
bool cross_device_forced();

}  // namespace quillo::move_detail
