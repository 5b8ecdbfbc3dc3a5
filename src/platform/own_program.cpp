/*
 * Finds the running program's path through /proc and copies its arguments out of argv.
 */
#include "platform/own_program.h"

#include <unistd.h>

#include <vector>

namespace quillo {

std::string own_executable_path() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink writes no terminating null, so the text's length must come from n.
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace quillo
