#include "platform/failure_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quillo {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "binary(mangled+0x12) [0x...]" with the mangled name made readable.
std::string readable_frame(const std::string& frame) {
  const std::size_t open = frame.find('(');
  const std::size_t plus = frame.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  return frame.substr(0, open + 1) + demangle(mangled.c_str()) + frame.substr(plus);
}

}  // namespace

std::string current_stack_trace(int skip_frames) {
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

TracedError::TracedError(const std::string& message)
    : std::runtime_error(message), trace_(current_stack_trace(2)) {}

std::string failure_trace(const std::exception& failure) {
  std::string text = "Traceback (most recent call first):\n";
  if (const auto* traced = dynamic_cast<const TracedError*>(&failure)) {
    text += traced->trace();
  } else {
    text += current_stack_trace(2);
  }
  text += demangle(typeid(failure).name()) + ": " + failure.what() + "\n";
  return text;
}

std::string failure_trace_unknown() {
  return "Traceback (most recent call first):\n" + current_stack_trace(2) + "unknown failure\n";
}

}  // namespace quillo
