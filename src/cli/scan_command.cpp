#include "cli/scan_command.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/console.h"
#include "platform/fs_ops.h"
#include "platform/json_lines.h"
#include "platform/known_folders.h"
#include "platform/native.h"
#include "platform/text_case.h"
#include "scan/digest_table.h"
#include "scan/scan_engine.h"
#include "scan/signature_folder.h"
#include "scan/virus_database.h"
#include "settings/security_settings.h"

namespace quillo {
namespace {

constexpr const char* USAGE =
    "用法: quillo-scan [--json] [--no-archives] [--signatures-only] [--threads N]\n"
    "                  [--data-folder 文件夹] 路径...\n"
    "  --json          每个威胁、每个未完整检查的文件输出一行 JSON，最后一行为汇总\n"
    "  --no-archives   不打开压缩包\n"
    "  --signatures-only  只按特征判断：不用文件名模式和路径关键词\n"
    "  --threads N     用 N 个线程检查文件（默认每个处理器核心一个，最多 8 个）\n"
    "  --data-folder   使用另一个数据文件夹（默认 ~/.quillosecurity）\n"
    "退出状态: 0 未发现威胁，1 发现威胁，2 出错\n";

struct Options {
  bool json = false;
  bool archives = true;
  bool signatures_only = false;
  int threads = 0;
  std::optional<std::filesystem::path> data_folder;
  std::vector<std::filesystem::path> paths;
};

void say_error(const std::string& text) { console_error("quillo-scan: " + text); }

void octal(unsigned char byte, std::string& out) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// On Windows a backslash ends a name and is shown as it is; on Linux it may be part of one.
constexpr bool BACKSLASH_SEPARATES = PATH_SEPARATORS.find('\\') != std::string_view::npos;

// A name as `ls -b` shows it, so that no name can move the cursor, colour the terminal or
// pass for two lines: \n, \t and \\ (Linux) for those, other control bytes (C1 controls included,
// which some terminals obey as escapes) and bytes that are not UTF-8 as \NNN in octal.
std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte == '\\' && !BACKSLASH_SEPARATES) {
        out += "\\\\";
      } else if (byte < 0x20 || byte == 0x7F) {
        octal(byte, out);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    const std::string_view sequence = text.substr(i, length);
    const bool c1_control =
        byte == 0xC2 && sequence.size() == 2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
    if (sequence.size() == length && is_valid_utf8(sequence) && !c1_control) {
      out += sequence;
      i += length;
    } else if (c1_control && is_valid_utf8(sequence)) {
      for (const char c : sequence) octal(static_cast<unsigned char>(c), out);
      i += length;
    } else {
      octal(byte, out);
      ++i;
    }
  }
  return out;
}

// The value of the option `name` at argument i, given as "--name VALUE" or "--name=VALUE"
// (moving i past it), or other when argument i is another option. A missing or empty value is
// said, and ends the run.
enum class Value { other, given, missing };
Value option_value(const std::vector<std::string>& arguments, std::size_t& i, std::string_view name,
                   std::string& value) {
  const std::string& a = arguments[i];
  if (a == name) {
    if (i + 1 >= arguments.size()) {
      value.clear();
    } else {
      value = arguments[++i];
    }
  } else if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
    value = a.substr(name.size() + 1);
  } else {
    return Value::other;
  }
  if (!value.empty()) return Value::given;
  say_error("选项 " + std::string(name) + " 需要一个值");
  console_error(USAGE);
  return Value::missing;
}

// Why a path given to scan cannot be scanned, or empty when it can.
std::string unusable(const std::filesystem::path& path) {
  const Result<EntryInfo> info = entry_info_at(CURRENT_FOLDER, path.c_str(), true);
  if (info) return {};
  if (info.is(std::errc::too_many_symbolic_link_levels)) return "符号链接循环";
  if (info.is(std::errc::no_such_file_or_directory) || info.is(std::errc::not_a_directory)) {
    return "路径不存在";
  }
  return info.error();
}

// The options, or the exit status when the arguments end the run (help, or a mistake).
std::optional<int> parse(const std::vector<std::string>& arguments, Options& options) {
  bool only_paths = false;
  std::string value;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (only_paths || a.empty() || a.front() != '-' || a == "-") {
      options.paths.push_back(utf8_path(a));
    } else if (a == "--") {
      only_paths = true;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--no-archives") {
      options.archives = false;
    } else if (a == "--signatures-only") {
      options.signatures_only = true;
    } else if (const Value v = option_value(arguments, i, "--threads", value); v != Value::other) {
      if (v == Value::missing) return SCAN_EXIT_ERROR;
      const bool digits =
          value.size() <= 3 && value.find_first_not_of("0123456789") == std::string::npos;
      options.threads = digits ? std::stoi(value) : 0;
      if (options.threads < 1 || options.threads > 64) {
        say_error("线程数应为 1 到 64: " + shown(value));
        return SCAN_EXIT_ERROR;
      }
    } else if (const Value v = option_value(arguments, i, "--data-folder", value);
               v != Value::other) {
      if (v == Value::missing) return SCAN_EXIT_ERROR;
      options.data_folder = utf8_path(value);
    } else if (a == "--help" || a == "-h") {
      console_result(USAGE);
      return SCAN_EXIT_CLEAN;
    } else {
      say_error("未知的选项: " + shown(a));
      console_error(USAGE);
      return SCAN_EXIT_ERROR;
    }
  }
  if (options.paths.empty()) {
    say_error("没有给出要扫描的路径");
    console_error(USAGE);
    return SCAN_EXIT_ERROR;
  }
  return std::nullopt;
}

// The path of a line, with its exact bytes beside when they are not UTF-8.
JsonLine& with_path(JsonLine& line, const std::string& path) {
  line.text("path", path);
  if (!is_valid_utf8(path)) {
    line.text("path_bytes",
              hex_of_digest(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
  }
  return line;
}

// With --json, a path that is not UTF-8 keeps its exact bytes in "path_bytes" (hexadecimal)
// beside the readable "path", whose other bytes are replaced.
// What a threat rests on, as JSON fields: its kind, signature and the file it came from, for
// a rule every matching rule, the first one's metadata and where its first string matched,
// and the archive member.
void add_details(JsonLine& line, const VerdictDetails& d) {
  line.text("kind", d.kind).text("signature", d.signature).text("source", d.source);
  if (!d.rules.empty()) line.texts("rules", d.rules);
  JsonLine meta;
  bool any_meta = false;
  for (const auto& [key, value] :
       {std::pair<const char*, const std::string&>{"description", d.description},
        {"author", d.author},
        {"reference", d.reference}}) {
    if (value.empty()) continue;
    meta.text(key, value);
    any_meta = true;
  }
  if (any_meta) line.object("meta", meta);
  if (!d.member.empty()) line.text("member", d.member);
  if (!d.string_id.empty()) line.text("string", d.string_id);
  if (d.offset) line.number("offset", static_cast<std::int64_t>(*d.offset));
}

// A rule's author is shown wherever its match is (public rule sets ask for it).
std::string threat_line(const ScanResultEntry& threat, bool json) {
  const std::string& path = utf8_text(threat.path);
  if (!json) {
    std::string text = shown(path) + ": " + shown(threat.threat);
    if (threat.details && !threat.details->author.empty()) {
      text += " (作者: " + shown(threat.details->author) + ")";
    }
    return text + "\n";
  }
  JsonLine line;
  with_path(line, path).text("reason", threat.threat);
  if (threat.details) add_details(line, *threat.details);
  return line.line();
}

// A clean file whose content was not judged whole, and why.
std::string unread_line(const std::filesystem::path& file, const std::string& why, bool json) {
  const std::string& path = utf8_text(file);
  if (!json) return "未完整检查: " + shown(path) + " (" + shown(why) + ")\n";
  JsonLine line;
  return with_path(line, path).text("unread", why).line();
}

}  // namespace

int run_scan_command(const std::vector<std::string>& arguments) {
  // Standard output carries the results alone.
  send_console_lines_to_error();
  Options options;
  if (const std::optional<int> ended = parse(arguments, options)) return *ended;

  KnownFolders folders = KnownFolders::from_environment();
  if (options.data_folder) {
    folders.data_folder = *options.data_folder;
  } else if (!folders.home_problem.empty()) {
    say_error(folders.home_problem);
    return SCAN_EXIT_ERROR;
  }
  if (options.data_folder && !is_folder(folders.data_folder)) {
    say_error("数据文件夹不存在: " + shown(utf8_text(folders.data_folder)));
    return SCAN_EXIT_ERROR;
  }
  const VirusDatabase db(folders.data_folder, system_now, VirusDatabase::Mode::read_only,
                         compiled_rules_file(folders));
  if (!db.load_error().empty()) {
    say_error(db.load_error());
    return SCAN_EXIT_ERROR;
  }
  const SecuritySettings settings(folders.data_folder, system_now,
                                  SecuritySettings::Mode::read_only);

  int errors = 0;
  std::vector<std::filesystem::path> roots;
  for (const std::filesystem::path& path : options.paths) {
    if (const std::string why = unusable(path); !why.empty()) {
      say_error(shown(utf8_text(path)) + ": " + why);
      ++errors;
      continue;
    }
    roots.push_back(path);
  }

  ScanEngineOptions engine_options;
  engine_options.folders = folders;
  // Run by hand, it takes the machine as other scanners do: no pause, no processor limit.
  engine_options.pause = std::chrono::milliseconds(0);
  engine_options.judge_file_roots = true;
  engine_options.threads = options.threads;
  engine_options.rules = [&] {
    ScanRules rules = scan_rules(settings, RulesFor::scans);
    rules.verdict.archives = options.archives && rules.verdict.archives;
    if (options.signatures_only) rules.verdict.heuristics = Heuristics::off;
    rules.cpu_percent = 100;
    return rules;
  };
  engine_options.on_threat = [json = options.json](const ScanResultEntry& threat) {
    console_result(threat_line(threat, json));
  };
  engine_options.on_unread = [json = options.json](const std::filesystem::path& file,
                                                   const std::string& why) {
    console_result(unread_line(file, why, json));
  };

  std::mutex mutex;
  std::condition_variable finished;
  std::optional<ScanStats> stats;
  ScanEngine engine(db, std::move(engine_options));
  const OpResult started =
      engine.custom_scan(roots, [&](std::vector<ScanResultEntry>, ScanStats s) {
        std::lock_guard lock(mutex);
        stats = s;
        finished.notify_all();
      });
  if (!started.success) {
    say_error(started.message);
    return SCAN_EXIT_ERROR;
  }
  const bool progress = !options.json && error_is_terminal();
  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(250),
                              [&] { return stats.has_value(); })) {
      if (progress) {
        console_progress("\r已扫描 " + std::to_string(engine.files_scanned()) + " 个文件...");
      }
    }
  }
  engine.shutdown();
  if (progress) console_progress("\r\033[K");

  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", stats->scan_time);
  if (options.json) {
    console_result(JsonLine()
                       .number("files_scanned", static_cast<std::int64_t>(stats->files_scanned))
                       .number("threats", static_cast<std::int64_t>(stats->threats_found))
                       .number("partly_read", static_cast<std::int64_t>(stats->partly_read))
                       .number("seconds", stats->scan_time)
                       .number("errors", static_cast<std::int64_t>(errors))
                       .line());
  } else {
    // The count of files not judged whole only where there are any, so that the line stays
    // as scripts know it otherwise.
    const std::string partly =
        stats->partly_read > 0 ? std::to_string(stats->partly_read) + " 个文件未完整检查，" : "";
    console_result("扫描完成: " + std::to_string(stats->files_scanned) + " 个文件，" +
                   std::to_string(stats->threats_found) + " 个威胁，" + partly + "用时 " + seconds +
                   " 秒\n");
  }
  if (stats->threats_found > 0) return SCAN_EXIT_THREATS;
  return errors > 0 ? SCAN_EXIT_ERROR : SCAN_EXIT_CLEAN;
}

}  // namespace quillo
