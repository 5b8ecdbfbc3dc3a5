/*
 * Turns JSON text into values and back, and puts aside data files that could not be loaded.
 * Reading runs from the size-capped file read through a depth scan to the library's parser.
 * Writing builds the whole text in memory first, so a value that cannot be dumped fails before the
 * target is touched. The library's exceptions become failed results here, except in dump_json,
 * which lets them through. Both ways of setting a file aside share one naming loop and differ in
 * the operation they hand it.
 */
#include "platform/json_file.h"

#include <functional>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/file_move.h"
#include "platform/fs_ops.h"
#include "platform/line_end.h"
#include "platform/native.h"

namespace quillo {

std::string dump_json(const Json& value) { return value.dump(2); }

namespace {

// Whether the text nests deeper than MAX_JSON_DEPTH: a key or value inside that many
// containers. Counted before parsing, since the library's own depth callback costs time that
// grows with the square of a long array of objects (400,000 entries: 45 s).
bool nests_too_deep(std::string_view text) {
  // Counts the containers open at the current character; brackets inside strings are text and must
  // not count, hence the two flags.
  int open = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        // An escaped character never ends the string: in "a\"]" the second quote is skipped, so
        // the bracket after it still counts as text.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':') continue;
    if (c == ']' || c == '}') {
      // A stray closing bracket must not take the count below zero, which would allow deeper
      // nesting later; the parser reports the malformed text.
      if (open > 0) --open;
      continue;
    }
    // With a cap of 64, the 64th opening bracket is met at 63 and passes, so 64 nested empty
    // arrays are accepted; even a number inside the innermost is met at 64 and refused.
    if (open >= MAX_JSON_DEPTH) return true;
    if (c == '[' || c == '{') {
      ++open;
    } else if (c == '"') {
      in_string = true;
    }
  }
  return false;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  if (nests_too_deep(text)) {
    return Result<Json>::failure("JSON 嵌套层数超过 " + std::to_string(MAX_JSON_DEPTH));
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Result<Json>::failure(e.what());
  }
}

Result<Json> read_json_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  Result<std::string> text = read_file_bytes(path, max_bytes);
  if (!text) return Result<Json>::failure(text.status());
  return parse_json(text.value());
}

Status write_json_file(const std::filesystem::path& path, const Json& value) {
  std::string text;
  try {
    text = dump_json(value);
  } catch (const Json::exception& e) {
    return Status::failure(e.what());
  }
  if constexpr (LINE_END != "\n") {
    // The platform's line break; a line break inside a string is always written escaped.
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
      if (c == '\n') {
        lines += LINE_END;
      } else {
        lines += c;
      }
    }
    text = std::move(lines);
  }
  return write_file_atomic(path, text);
}

namespace {

// Puts the file at the first free {name}.corrupt-{FILE_STAMP}[_n] by `keep`, which refuses an
// existing target with std::errc::file_exists.
Result<std::filesystem::path> aside_under_free_name(
    const std::filesystem::path& path, const NowFn& now,
    const std::function<Status(const std::filesystem::path&, const std::filesystem::path&)>& keep) {
  // The clock is read once, so all tries share one stamp and differ only in the suffix: none, then
  // _1 up to _99.
  const std::string base =
      utf8_text(path) + ".corrupt-" + format_local_time(now(), FILE_STAMP_FORMAT);
  Status last;
  for (int n = 0; n < 100; ++n) {
    const std::filesystem::path aside = utf8_path(n == 0 ? base : base + "_" + std::to_string(n));
    last = keep(path, aside);
    if (last) return aside;
    // Only a taken name is worth another try. After 100 taken names the loop ends with file_exists
    // still in `last`, which becomes the failure.
    if (!last.is(std::errc::file_exists)) break;
  }
  return Result<std::filesystem::path>::failure(last);
}

}  // namespace

Result<std::filesystem::path> copy_aside_corrupt(const std::filesystem::path& path,
                                                 const NowFn& now) {
  return aside_under_free_name(path, now, copy_file_to_new);
}

Result<std::filesystem::path> move_aside_corrupt(const std::filesystem::path& path,
                                                 const NowFn& now) {
  return aside_under_free_name(path, now, rename_without_replacing);
}

std::string SetAside::note() const {
  if (kept) return "（原文件已备份为: " + utf8_text(aside) + "）";
  return "（无法备份原文件: " + error + "，原文件保持不变）";
}

SetAside set_aside_unloadable(const std::filesystem::path& path, bool too_large, const NowFn& now) {
  const Result<std::filesystem::path> aside =
      too_large ? move_aside_corrupt(path, now) : copy_aside_corrupt(path, now);
  SetAside result;
  if (aside) {
    result.kept = true;
    // A copy leaves the original under its own name, so only a successful rename counts as moved.
    result.moved = too_large;
    result.aside = aside.value();
  } else {
    result.error = aside.error();
  }
  return result;
}

}  // namespace quillo
