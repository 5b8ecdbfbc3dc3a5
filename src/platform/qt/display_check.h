#pragma once

#include <optional>
#include <string>

namespace quillo {

// Qt aborts the process when its platform cannot start, so the display is checked first.
// Returns why no GUI can start, or nullopt when it can.
std::optional<std::string> gui_unavailable_reason();

}  // namespace quillo
