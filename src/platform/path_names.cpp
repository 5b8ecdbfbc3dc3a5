#include "platform/path_names.h"

#include <system_error>

#include "platform/native.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillo {
namespace {

constexpr auto SEPARATOR = std::filesystem::path::preferred_separator;

#ifndef _WIN32
// Whether a path is already absolute and normal, as the walks name what they meet: no "//",
// no "." or ".." names, no trailing separator. Saves making it normal for every file. (On
// Windows, with drive letters, UNC names and two separators, a path is always made normal.)
bool looks_normal(PathView path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t next = path.find('/', at + 1);
    const PathView name =
        path.substr(at + 1, next == PathView::npos ? PathView::npos : next - at - 1);
    if (name.empty() || name == "." || name == "..") return false;
    if (next == PathView::npos) break;
    at = next;
  }
  return true;
}
#endif

// The text exclusions compare: on Windows in upper case, as names there ignore case.
PathText compared(PathText text) {
#ifdef _WIN32
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
#endif
  return text;
}

}  // namespace

std::filesystem::path normal_absolute(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return {};
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool lies_below(PathView path, PathView folder) {
  // A root ("/", "C:\") ends in its separator already.
  if (!folder.empty() && folder.back() == SEPARATOR) return path.starts_with(folder);
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                            path[folder.size()] == SEPARATOR);
}

PathExclusions::PathExclusions(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    std::filesystem::path given;
    try {
      given = utf8_path(text);
    } catch (const std::exception&) {
      continue;  // not valid UTF-8: it names no path here
    }
    add(given);
  }
}

void PathExclusions::add(const std::filesystem::path& given) {
  // A relative one would mean another folder for every working folder.
  if (!given.is_absolute()) return;
  const std::filesystem::path normal = normal_absolute(given);
  if (normal.empty()) return;
  PathText key = compared(normal.native());
  bool known = false;
  for (const PathText& e : excluded_) known = known || e == key;
  if (!known) excluded_.push_back(std::move(key));
}

bool PathExclusions::covers(const std::filesystem::path& path) const {
  if (excluded_.empty()) return false;
#ifdef _WIN32
  const PathText name = compared(normal_absolute(path).native());
#else
  const PathText& given = path.native();
  std::string normal;
  if (!looks_normal(given)) normal = normal_absolute(path).native();
  const PathView name = normal.empty() ? PathView(given) : PathView(normal);
#endif
  if (name.empty()) return false;
  for (const PathText& e : excluded_) {
    if (lies_below(name, e)) return true;
  }
  return false;
}

bool PathExclusions::touches(const std::filesystem::path& folder) const {
  if (excluded_.empty()) return false;
  if (covers(folder)) return true;
  const PathText normal = compared(normal_absolute(folder).native());
  if (normal.empty()) return false;
  for (const PathText& e : excluded_) {
    if (lies_below(e, normal)) return true;
  }
  return false;
}

}  // namespace quillo
