#include "platform/json_file.h"

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/fs_ops.h"

namespace quillo {

std::string dump_json(const Json& value) { return value.dump(2); }

Result<Json> parse_json(std::string_view text) {
  bool too_deep = false;
  const Json::parser_callback_t limit_depth = [&too_deep](int depth, Json::parse_event_t,
                                                          Json&) {
    if (depth >= MAX_JSON_DEPTH) too_deep = true;  // depth counts from 0 at the top
    return !too_deep;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), limit_depth);
    if (too_deep) return Result<Json>::failure("JSON 嵌套层数超过 " + std::to_string(MAX_JSON_DEPTH));
    return value;
  } catch (const Json::exception& e) {
    if (too_deep) return Result<Json>::failure("JSON 嵌套层数超过 " + std::to_string(MAX_JSON_DEPTH));
    return Result<Json>::failure(e.what());
  }
}

Result<Json> read_json_file(const std::filesystem::path& path) {
  Result<std::string> text = read_file_bytes(path);
  if (!text) return Result<Json>::failure(text.error());
  return parse_json(text.value());
}

Status write_json_file(const std::filesystem::path& path, const Json& value) {
  std::string text;
  try {
    text = dump_json(value);
  } catch (const Json::exception& e) {
    return Status::failure(e.what());
  }
  return write_file_atomic(path, text);
}

Result<std::filesystem::path> copy_aside_corrupt(const std::filesystem::path& path,
                                                 const NowFn& now) {
  const std::string base =
      path.string() + ".corrupt-" + format_local_time(now(), FILE_STAMP_FORMAT);
  std::string last_error;
  for (int n = 0; n < 100; ++n) {
    const std::filesystem::path copy = n == 0 ? base : base + "_" + std::to_string(n);
    const Status copied = copy_file_to_new(path, copy);
    if (copied) return copy;
    last_error = copied.error();
    if (last_error != errno_text(EEXIST)) break;
  }
  return Result<std::filesystem::path>::failure(last_error);
}

}  // namespace quillo
