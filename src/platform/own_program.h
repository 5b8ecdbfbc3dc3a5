#pragma once

#include <string>
#include <vector>

namespace quillo {

// The full path of the running program (UTF-8 on Windows); empty when it cannot be found.
std::string own_executable_path();

// The program's arguments after its name: bytes as given on Linux, UTF-8 on Windows (read
// from the wide command line, not in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace quillo
