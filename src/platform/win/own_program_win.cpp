#include "platform/own_program.h"

#include "platform/win/win_files.h"

#include <shellapi.h>

namespace quillo {

std::string own_executable_path() {
  // The buffer grows until the whole path fits: a long path is cut without an error.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide_arguments == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(narrow(wide_arguments[i]));
  ::LocalFree(wide_arguments);
  return arguments;
}

}  // namespace quillo
