// The parts of failure traces that read alike on every platform.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/failure_trace.h"

namespace quillo {

// __cxa_demangle allocates its result with malloc, so it is released with free, not delete.
std::string demangled_name(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Skipping 2 frames leaves out current_stack_trace and this constructor, so the trace starts where
// the error is raised.
TracedError::TracedError(const std::string& message)
    : std::runtime_error(message), trace_(current_stack_trace(2)) {}

std::string failure_trace(const std::exception& failure) {
  std::string text = "Traceback (most recent call first):\n";
  // Only a TracedError carries its origin; for other failures the trace shows the stack of whoever
  // asks for this text.
  if (const auto* traced = dynamic_cast<const TracedError*>(&failure)) {
    text += traced->trace();
  } else {
    text += current_stack_trace(2);
  }
  // typeid on a reference to a polymorphic class gives the type actually thrown, not
  // std::exception.
  text += demangled_name(typeid(failure).name()) + ": " + failure.what() + "\n";
  return text;
}

std::string failure_trace_unknown() {
  return "Traceback (most recent call first):\n" + current_stack_trace(2) + "unknown failure\n";
}

}  // namespace quillo
