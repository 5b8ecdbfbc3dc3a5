#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/result.h"

namespace quillo {

// Says on the console that the writes of one kind fail, once for each cause (the failure's
// text), and once more when they work again, with the count of the records not written
// meanwhile: a full disk, or a FIFO at a log's name, then costs one line instead of one per
// record. Used from any thread.
class WriteFailureNotice {
 public:
  // `failed` heads the failure line, the failure's text follows; `recovered` is the line said
  // when writes work again, before "，期间未写入 N 条".
  WriteFailureNotice(std::string failed, std::string recovered);

  // The outcome of one write of `records` records.
  void note(const Status& written, std::size_t records = 1);

 private:
  const std::string failed_;
  const std::string recovered_;
  std::atomic<bool> failing_{false};  // a look without the lock while all is well
  std::mutex mutex_;
  std::set<std::string> said_;  // the causes said since writes last worked
  std::uint64_t lost_ = 0;
};

}  // namespace quillo
