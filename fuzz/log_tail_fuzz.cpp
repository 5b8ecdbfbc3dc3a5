// The logs page's loader on any file: the last lines and the line count are exactly those
// of the bytes, for every number of lines kept, and only text that is not UTF-8 is refused.

#include "fuzz_support.h"
#include "platform/log_tail.h"
#include "platform/text_case.h"

using namespace quillo;

namespace {

// The reference: split the whole text at '\n' (a last line without one counts).
LogTail expected_tail(std::string_view text, std::size_t keep) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 0 || text[i - 1] == '\n') starts.push_back(i);
  }
  LogTail tail;
  tail.total_lines = starts.size();
  if (keep > 0 && !starts.empty()) {
    const std::size_t first = starts.size() > keep ? starts[starts.size() - keep] : 0;
    tail.text = std::string(text.substr(first));
  }
  return tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  // The first byte chooses how many lines are kept; the rest is the file.
  const std::size_t keep = data[0] % 8;
  const std::string_view text = fuzz::view_of(data + 1, size - 1);
  scratch.reset();
  const std::filesystem::path file = scratch.write("protection.log", text);

  const Result<LogTail> tail = read_log_tail(file, keep);
  if (!is_valid_utf8(text)) {
    fuzz::check(!tail.ok(), "text that is not UTF-8 loaded");
    return 0;
  }
  fuzz::check(tail.ok(), "valid text refused", tail.ok() ? "" : tail.error());
  const LogTail want = expected_tail(text, keep);
  fuzz::check(tail.value().total_lines == want.total_lines, "wrong line count");
  fuzz::check(tail.value().text == want.text, "wrong last lines");
  return 0;
}
