#include "platform/qt/display_check.h"

namespace quillo {

// A Windows session always has its desktop; the windows and offscreen platforms start.
std::optional<std::string> gui_unavailable_reason() { return std::nullopt; }

}  // namespace quillo
