#pragma once

#include <cstring>
#include <fstream>
#include <string>

// A field of this process's /proc/self/status in kB ("VmRSS:" resident, "VmHWM:" peak);
// -1 when it is missing.
inline long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}
