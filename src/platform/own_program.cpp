#include "platform/own_program.h"

#include <unistd.h>

#include <vector>

namespace quillo {

std::string own_executable_path() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace quillo
