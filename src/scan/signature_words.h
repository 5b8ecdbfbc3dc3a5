#pragma once

#include <span>
#include <string_view>

namespace quillo {

// The words that make any file suspicious when its path holds them, by category, in the
// order they are tried.
inline constexpr std::string_view TEMP_PATH_WORDS[] = {"temp", "tmp"};
inline constexpr std::string_view STARTUP_PATH_WORDS[] = {"startup", "autostart", "开机启动"};
inline constexpr std::string_view SYSTEM_PATH_WORDS[] = {"system32", "syswow64"};

struct PathWordCategory {
  std::string_view category;
  std::span<const std::string_view> words;
};
inline constexpr PathWordCategory SUSPICIOUS_PATH_WORDS[] = {
    {"temp", TEMP_PATH_WORDS}, {"startup", STARTUP_PATH_WORDS}, {"system", SYSTEM_PATH_WORDS}};

// The name patterns a new signature database starts with.
inline constexpr std::string_view DEFAULT_NAME_PATTERNS[] = {
    "malware", "trojan", "virus", "worm", "spyware", "ransomware", "keylogger", "backdoor"};

// The first path word or default pattern that a lower-case text holds; empty when none.
// Folders for tests and benchmarks must hold none, or every file below them is reported.
constexpr std::string_view flagged_word_in(std::string_view lower_text) {
  for (const PathWordCategory& category : SUSPICIOUS_PATH_WORDS) {
    for (const std::string_view word : category.words) {
      if (lower_text.find(word) != std::string_view::npos) return word;
    }
  }
  for (const std::string_view pattern : DEFAULT_NAME_PATTERNS) {
    if (lower_text.find(pattern) != std::string_view::npos) return pattern;
  }
  return {};
}

}  // namespace quillo
