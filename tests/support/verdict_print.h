#pragma once

#include <ostream>

#include "scan/virus_verdict.h"

namespace quillo {

// Verdicts print as text in failure messages (found by argument-dependent lookup).
inline void PrintTo(const CheckVerdict& verdict, std::ostream* os) {
  *os << "(" << (verdict.is_threat ? "true" : "false") << ", \"" << verdict.reason << "\"";
  if (!verdict.unread.empty()) *os << ", unread \"" << verdict.unread << "\"";
  *os << ")";
}

}  // namespace quillo
