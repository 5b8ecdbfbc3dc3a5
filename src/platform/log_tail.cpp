#include "platform/log_tail.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log_reader.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

Result<LogTail> not_utf8(std::uint64_t line) {
  return Result<LogTail>::failure("第 " + std::to_string(line) + " 行不是有效的 UTF-8 文本",
                                  QuilloError::not_valid_utf8);
}

// One line of the file: where it starts and its length without the line break.
struct LineSpan {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool has_break = false;
};

// A line to show, with the length of its shown part when it is cut.
struct ShownLine {
  LineSpan span;
  std::optional<std::size_t> cut;
};

// Appends up to n bytes read at the offset: true when all came, false where the file now ends
// sooner; `error` is set on a read error.
bool append_at(const LogReader& in, std::uint64_t offset, std::size_t n, std::string& into,
               Status& error) {
  const std::size_t old = into.size();
  into.resize(old + n);
  Result<std::size_t> done = in.read_at(offset, into.data() + old, n);
  if (!done) error = done.status();
  into.resize(old + (done ? done.value() : 0));
  return done && done.value() == n;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// How much of a line longer than the cap is shown: the cap, less the bytes of a character it
// would split (at most three, since the file is valid UTF-8).
std::size_t cut_length(const LogReader& in, const LineSpan& line, std::size_t max_line,
                       Status& error) {
  const std::size_t from = max_line >= 3 ? max_line - 3 : 0;
  std::string around;
  append_at(in, line.start + from, max_line - from + 1, around, error);
  std::size_t end = max_line;
  while (end > from && end - from < around.size() && is_continuation(around[end - from])) --end;
  return end;
}

}  // namespace

std::string cut_line_marker(std::uint64_t cut_bytes) {
  return " …[此行过长，已截断 " + std::to_string(cut_bytes) + " 字节]";
}

std::string hidden_lines_marker(std::uint64_t hidden_lines) {
  return "…[内容过多，之前的 " + std::to_string(hidden_lines) + " 行未显示]\n";
}

Result<LogTail> read_log_tail(const std::filesystem::path& path, std::size_t keep,
                              std::size_t max_line_bytes, std::size_t max_text_bytes) {
  using R = Result<LogTail>;
  Result<LogReader> opened = LogReader::open(path);
  if (!opened) return R::failure(opened.status());
  const LogReader& in = opened.value();

  // The last `keep` lines, as a ring; `lines` counts every line of the file.
  std::vector<LineSpan> ring(keep);
  std::uint64_t lines = 0;
  std::uint64_t line_start = 0;
  const auto push_line = [&](std::uint64_t end, bool has_break) {
    if (keep > 0) ring[lines % keep] = LineSpan{line_start, end - line_start, has_break};
    ++lines;
    line_start = end + 1;
  };

  Utf8Check check;
  constexpr std::size_t BUFFER_BYTES = 1 << 20;
  const auto buffer_memory = std::make_unique_for_overwrite<unsigned char[]>(BUFFER_BYTES);
  unsigned char* const buffer = buffer_memory.get();
  std::uint64_t offset = 0;
  for (;;) {
    const Result<std::size_t> n = in.read_at(offset, reinterpret_cast<char*>(buffer), BUFFER_BYTES);
    if (!n) return R::failure(n.status());
    if (n.value() == 0) break;
    const std::size_t got = n.value();
    const std::string_view bytes(reinterpret_cast<const char*>(buffer), got);
    if (const std::size_t bad = check.feed(bytes); bad != got) {
      // Name the line that holds the bad byte: count the line breaks before it.
      const auto* first = buffer;
      return not_utf8(lines + 1 + static_cast<std::uint64_t>(std::count(first, first + bad, '\n')));
    }
    const unsigned char* p = buffer;
    const unsigned char* end = p + got;
    while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      const auto* at = static_cast<const unsigned char*>(hit);
      push_line(offset + static_cast<std::uint64_t>(at - buffer), true);
      p = at + 1;
    }
    offset += got;
  }
  if (!check.complete()) return not_utf8(lines + 1);
  if (offset > line_start) push_line(offset, false);

  // Newest first, as many of the kept lines as the text cap holds.
  const std::uint64_t kept = std::min<std::uint64_t>(lines, keep);
  std::vector<ShownLine> shown;
  std::uint64_t text_bytes = 0;
  Status error;
  for (std::uint64_t i = 0; i < kept; ++i) {
    ShownLine line{ring[(lines - 1 - i) % keep], std::nullopt};
    std::uint64_t bytes = line.span.length;
    if (line.span.length > max_line_bytes) {
      line.cut = cut_length(in, line.span, max_line_bytes, error);
      if (!error) return R::failure(error);
      bytes = *line.cut + cut_line_marker(line.span.length - *line.cut).size();
    }
    if (line.span.has_break) ++bytes;
    if (text_bytes + bytes > max_text_bytes) break;
    text_bytes += bytes;
    shown.push_back(line);
  }

  LogTail tail;
  tail.total_lines = lines;
  if (shown.size() < kept) tail.text = hidden_lines_marker(lines - shown.size());
  tail.text.reserve(tail.text.size() + text_bytes);
  // Oldest first; a run of whole lines is one read. A file cut short meanwhile shows what
  // is still there.
  std::uint64_t run_start = 0, run_end = 0;
  const auto flush_run = [&] {
    const bool whole =
        run_end == run_start || append_at(in, run_start, run_end - run_start, tail.text, error);
    run_start = run_end;
    return whole;
  };
  bool whole = true;
  for (auto it = shown.rbegin(); whole && it != shown.rend(); ++it) {
    const LineSpan& span = it->span;
    if (!it->cut) {
      if (run_start == run_end) run_start = span.start;
      run_end = span.start + span.length + (span.has_break ? 1 : 0);
      continue;
    }
    whole = flush_run() && append_at(in, span.start, *it->cut, tail.text, error);
    if (whole) {
      tail.text += cut_line_marker(span.length - *it->cut);
      if (span.has_break) tail.text += '\n';
    }
  }
  if (whole) flush_run();
  if (!error) return R::failure(error);
  return tail;
}

}  // namespace quillo
