#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// An absolute path in normal form without a trailing separator, by its names alone (links
// are not resolved; a relative path is taken from the working folder); empty for an empty
// path or when the working folder cannot be found.
std::filesystem::path normal_absolute(const std::filesystem::path& path);

// A path's text as the platform spells it.
using PathText = std::filesystem::path::string_type;
using PathView = std::basic_string_view<std::filesystem::path::value_type>;

// Whether `path` is `folder` or lies below it, by whole names: "/a/tmp" holds "/a/tmp/x",
// never "/a/tmpfile". Both are taken as they are, in normal form.
bool lies_below(PathView path, PathView folder);

// The paths the user keeps out of scans, protection and cleanup: each one and everything
// below it, matched by whole names after making both sides absolute and normal. An
// exclusion that does not exist stays harmless. Only read after it is made, so any
// number of threads may ask at once.
class PathExclusions {
 public:
  PathExclusions() = default;
  // Texts that are empty or not an absolute path are left out.
  explicit PathExclusions(const std::vector<std::string>& texts);
  // Keeps `path` (absolute) out as well; a relative one is left out.
  void add(const std::filesystem::path& path);

  bool empty() const { return excluded_.empty(); }
  // Each excluded path as it is compared (on Windows in upper case).
  const std::vector<PathText>& paths() const { return excluded_; }
  bool covers(const std::filesystem::path& path) const;
  // Whether `folder` is covered or holds an excluded path: what a removal of the whole
  // folder must leave alone.
  bool touches(const std::filesystem::path& folder) const;
  friend bool operator==(const PathExclusions&, const PathExclusions&) = default;

 private:
  // Absolute and normal; on Windows in upper case too, since names there match whatever
  // their case.
  std::vector<PathText> excluded_;
};

}  // namespace quillo
