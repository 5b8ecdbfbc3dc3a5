#pragma once

#include <string>

namespace quillo {

// The verdict on one file.
struct CheckVerdict {
  bool is_threat = false;
  std::string reason;

  friend bool operator==(const CheckVerdict&, const CheckVerdict&) = default;
};

}  // namespace quillo
