#pragma once

#include <string>
#include <utility>

namespace quillo {

// The verdict on one file.
struct CheckVerdict {
  CheckVerdict() = default;
  CheckVerdict(bool threat, std::string why, std::string not_whole = {})
      : is_threat(threat), reason(std::move(why)), unread(std::move(not_whole)) {}

  bool is_threat = false;
  std::string reason;
  // For a file judged clean: why its content was not judged whole (a size limit, a format
  // not opened, a rule's time limit, an archive's limit), so that a scan can say so. Empty
  // when every step that could judge it ran to its end.
  std::string unread;

  friend bool operator==(const CheckVerdict&, const CheckVerdict&) = default;
};

}  // namespace quillo
