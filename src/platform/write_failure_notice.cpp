#include "platform/write_failure_notice.h"

#include <optional>
#include <utility>

#include "platform/console.h"

namespace quillo {
namespace {

// A cause whose text keeps changing (a name in it) is not said for ever.
constexpr std::size_t CAUSES_SAID_MAX = 16;

}  // namespace

WriteFailureNotice::WriteFailureNotice(std::string failed, std::string recovered)
    : failed_(std::move(failed)), recovered_(std::move(recovered)) {}

void WriteFailureNotice::note(const Status& written, std::size_t records) {
  if (written && !failing_) return;
  std::optional<std::string> say;
  {
    std::lock_guard lock(mutex_);
    if (written) {
      if (said_.empty()) return;
      say = recovered_ + "，期间未写入 " + std::to_string(lost_) + " 条";
      said_.clear();
      lost_ = 0;
      failing_ = false;
    } else {
      failing_ = true;
      lost_ += records;
      if (said_.size() < CAUSES_SAID_MAX && said_.insert(written.error()).second) {
        say = failed_ + written.error();
      }
    }
  }
  // Outside the lock: the console's observer may write, and fail, again.
  if (say) console_line(*say);
}

}  // namespace quillo
