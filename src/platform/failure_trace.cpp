/*
 * Captures the calling thread's stack with glibc's backtrace and writes one line a frame, with C++
 * names demangled where the symbol text holds one.
 */
#include "platform/failure_trace.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace quillo {
namespace {

// "binary(mangled+0x12) [0x...]" with the mangled name made readable.
std::string readable_frame(const std::string& frame) {
  const std::size_t open = frame.find('(');
  const std::size_t plus = frame.find('+', open == std::string::npos ? 0 : open);
  // A frame such as app(+0x12) has no name between the bracket and the plus, and is returned
  // unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  return frame.substr(0, open + 1) + demangled_name(mangled.c_str()) + frame.substr(plus);
}

}  // namespace

std::string current_stack_trace(int skip_frames) {
  // At most 64 frames are kept; the outermost ones of a deeper stack are left out.
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string trace;
  for (int i = skip_frames; i < count; ++i) {
    trace += "  at ";
    trace += symbols ? readable_frame(symbols.get()[i]) : std::string("?");
    trace += '\n';
  }
  return trace;
}

}  // namespace quillo
