#pragma once

#include <string>

namespace quillo {

// The full path of the running program (UTF-8 on Windows); empty when it cannot be found.
std::string own_executable_path();

}  // namespace quillo
