#include "platform/own_program.h"

#include "platform/win/win_files.h"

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

}  // namespace quillo
