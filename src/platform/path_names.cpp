#include "platform/path_names.h"

#include <system_error>

namespace quillo {
namespace {

// Whether a path is already absolute and normal, as the walks name what they meet: no "//",
// no "." or ".." names, no trailing separator. Saves making it normal for every file.
bool looks_normal(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t next = path.find('/', at + 1);
    const std::string_view name = path.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    if (name.empty() || name == "." || name == "..") return false;
    if (next == std::string_view::npos) break;
    at = next;
  }
  return true;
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

bool lies_below(std::string_view path, std::string_view folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

PathExclusions::PathExclusions(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    const std::filesystem::path normal = normal_absolute(text);
    if (normal.empty()) continue;
    bool known = false;
    for (const std::string& e : excluded_) known = known || e == normal.native();
    if (!known) excluded_.push_back(normal.native());
  }
}

bool PathExclusions::covers(const std::filesystem::path& path) const {
  if (excluded_.empty()) return false;
  const std::string& given = path.native();
  std::string normal;
  if (!looks_normal(given)) normal = normal_absolute(path).native();
  const std::string_view name = normal.empty() ? std::string_view(given) : normal;
  if (name.empty()) return false;
  for (const std::string& e : excluded_) {
    if (lies_below(name, e)) return true;
  }
  return false;
}

bool PathExclusions::touches(const std::filesystem::path& folder) const {
  if (excluded_.empty()) return false;
  if (covers(folder)) return true;
  const std::string normal = normal_absolute(folder).native();
  if (normal.empty()) return false;
  for (const std::string& e : excluded_) {
    if (lies_below(e, normal)) return true;
  }
  return false;
}

}  // namespace quillo
