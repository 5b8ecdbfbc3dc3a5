#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// The Exec value of a desktop entry running one program without arguments, quoted and
// escaped as the desktop-entry standard asks, so that it parses back to exactly `program`.
std::string desktop_exec_value(std::string_view program);

// The program of an Exec value, unquoted and unescaped (its first argument).
std::string program_of_exec_value(std::string_view value);

// The raw value of a key in the [Desktop Entry] group (as it stands in the file, before any
// unescaping), or nullopt when the group or the key is absent.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

}  // namespace quillo
