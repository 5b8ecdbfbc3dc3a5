#include "platform/failure_trace.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/win/win_util.h"

namespace quillo {
namespace {

// "module+0x1a2b [0x7ff6...]": the offset inside the module stays the same from run to run,
// so a trace can be looked up in the program's map or debugger afterwards.
std::string frame_text(void* address) {
  char text[64];
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) ||
      module == nullptr) {
    std::snprintf(text, sizeof text, "? [%p]", address);
    return text;
  }
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring_view name(path, length);
  if (const std::size_t slash = name.find_last_of(L"\\/"); slash != name.npos) {
    name.remove_prefix(slash + 1);
  }
  const auto offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  std::snprintf(text, sizeof text, "+0x%llx [%p]", static_cast<unsigned long long>(offset),
                address);
  return (name.empty() ? std::string("?") : narrow(name)) + text;
}

}  // namespace

std::string current_stack_trace(int skip_frames) {
  void* frames[64];
  // This function's own frame is the first; skip_frames counts from it as on Linux.
  const USHORT count = ::CaptureStackBackTrace(0, 64, frames, nullptr);
  std::string trace;
  // A null frame ends the stack: what the system reports past it is not a call.
  for (int i = skip_frames < 0 ? 0 : skip_frames; i < count && frames[i] != nullptr; ++i) {
    trace += "  at ";
    trace += frame_text(frames[i]);
    trace += '\n';
  }
  return trace;
}

}  // namespace quillo
