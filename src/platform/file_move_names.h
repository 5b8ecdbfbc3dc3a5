#pragma once

// Inside the platform layer: what both halves of the mover share besides the public names.

namespace quillo::move_detail {

// Whether tests asked every rename to act as if it crossed volumes.
bool cross_device_forced();

}  // namespace quillo::move_detail
