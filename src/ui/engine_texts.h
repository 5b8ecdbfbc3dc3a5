#pragma once

#include <QString>

#include <string>

namespace quillo {

// An engine's message (an operation's result, shown in a box or a status line) in the
// interface's language: a whole message the catalogue knows, or a known beginning of one
// ("隔离失败: ") translated with what follows (a path, the system's own reason) as it is.
// Unknown messages are shown as they are. Console lines and logs keep the engines' words.
QString engine_text(const std::string& message);

}  // namespace quillo
