// The logs page's loader on any file: the last lines and the line count are exactly those
// of the bytes, with long lines cut and the text capped as the reference below does it, for
// every number of lines kept and many caps, and only text that is not UTF-8 is refused.

#include "fuzz_support.h"
#include "platform/log_tail.h"
#include "platform/text_case.h"

using namespace quillo;

namespace {

struct Caps {
  std::size_t keep;
  std::size_t max_line;
  std::size_t max_text;
};

// The reference: split the whole text at '\n' (a last line without one counts), cut each
// line longer than the cap back to a character boundary, and take the newest lines while
// they fit in the text cap.
LogTail expected_tail(std::string_view text, const Caps& caps) {
  std::vector<std::string_view> lines;  // without their breaks
  std::vector<bool> ended;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      ended.push_back(false);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    ended.push_back(true);
    start = end + 1;
  }
  LogTail tail;
  tail.total_lines = lines.size();
  const std::size_t kept = std::min(lines.size(), caps.keep);
  std::vector<std::string> shown;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    const std::size_t n = lines.size() - 1 - i;
    std::string line(lines[n]);
    if (line.size() > caps.max_line) {
      std::size_t cut = caps.max_line;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line = line.substr(0, cut) + cut_line_marker(lines[n].size() - cut);
    }
    if (ended[n]) line += '\n';
    if (bytes + line.size() > caps.max_text) break;
    bytes += line.size();
    shown.push_back(std::move(line));
  }
  if (shown.size() < kept) tail.text = hidden_lines_marker(lines.size() - shown.size());
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) tail.text += *it;
  return tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  // The first byte chooses how many lines are kept (low three bits) and the caps (the rest:
  // 0 for the program's own, else small ones that the inputs can reach); the rest is the file.
  const std::size_t select = data[0] >> 3;
  const Caps caps{data[0] % 8u, select == 0 ? LOG_LINE_MAX_BYTES : (select & 7u) * 3,
                  select == 0 ? LOG_TEXT_MAX_BYTES : (select >> 3) * 40 + 8};
  const std::string_view text = fuzz::view_of(data + 1, size - 1);
  scratch.reset();
  const std::filesystem::path file = scratch.write("protection.log", text);

  const Result<LogTail> tail = read_log_tail(file, caps.keep, caps.max_line, caps.max_text);
  if (!is_valid_utf8(text)) {
    fuzz::check(!tail.ok(), "text that is not UTF-8 loaded");
    return 0;
  }
  fuzz::check(tail.ok(), "valid text refused", tail.ok() ? "" : tail.error());
  const LogTail want = expected_tail(text, caps);
  fuzz::check(tail.value().total_lines == want.total_lines, "wrong line count");
  fuzz::check(tail.value().text == want.text, "wrong last lines");
  return 0;
}
