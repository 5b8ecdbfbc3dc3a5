/*
 * Turns a program path into an Exec value and back, and picks a raw value out of an entry's text.
 * Two layers of escaping are stacked: the argument is quoted first and the general string escapes
 * go over the result, so reading undoes the string escapes first and the quoting second. The
 * functions share no state. What desktop_entry_value returns is still escaped, which is the form
 * program_of_exec_value takes.
 */
#include "platform/desktop_entry.h"

namespace quillo {
namespace {

// Any of these forces quotes around the argument. The percent sign is not among them: it is
// doubled with or without quotes.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

// The general escapes of string values: \s \n \t \r \\.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string unescape_string_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it stands.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    switch (text[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:  // not a string escape: keep it for the quoting rules
        out.push_back('\\');
        out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// For /opt/a $b the space and the dollar ask for quotes, giving "/opt/a \$b"; the string escapes
// then double the backslash: "/opt/a \\$b". An empty program becomes a pair of quotes, so that an
// argument is still there.
std::string desktop_exec_value(std::string_view program) {
  std::string argument;
  bool quote = program.empty();
  for (char c : program) {
    if (RESERVED.find(c) != std::string_view::npos) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument.push_back('\\');
    if (c == '%') argument.push_back('%');  // a field code would start here
    argument.push_back(c);
  }
  if (quote) {
    argument = "\"" + argument + "\"";
  } else {
    // Outside quotes no backslash escapes were needed: take them back out.
    std::string plain;
    for (char c : program) {
      if (c == '%') plain.push_back('%');
      plain.push_back(c);
    }
    argument = plain;
  }
  return escape_string_value(argument);
}

std::string program_of_exec_value(std::string_view value) {
  const std::string text = unescape_string_value(value);
  std::string program;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '"') {
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      // Stepping over the backslash here keeps an escaped quote from being seen by the loop's end
      // test. Without a closing quote, everything up to the end of the text is taken.
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
      program.push_back(text[i]);
    }
    return program;
  }
  for (; i < text.size() && text[i] != ' ' && text[i] != '\t'; ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    program.push_back(text[i]);
  }
  return program;
}

// The first matching line wins. Names are compared exactly, so Name[de] does not answer for Name,
// and only the first equals sign splits the line.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
  bool in_group = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Set before the skips below, so that each of them moves on. After a last line without a
    // newline it is size + 1, which ends the loop.
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != key) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace quillo
