#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quillo {

// A failure that records the call stack where it was raised, so the trace written to
// standard error points at its origin and not only at the place that caught it.
class TracedError : public std::runtime_error {
 public:
  explicit TracedError(const std::string& message);
  const std::string& trace() const { return trace_; }

 private:
  std::string trace_;
};

// The readable form of a mangled C++ name; the name itself when it is none.
std::string demangled_name(const char* name);

// The call stack of the calling thread, one frame a line.
std::string current_stack_trace(int skip_frames = 1);

// The text written to standard error for a failure: its type, its message and a trace.
std::string failure_trace(const std::exception& failure);
std::string failure_trace_unknown();

}  // namespace quillo
