#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.h"

namespace quillo::testing {

// A fresh folder for one test, removed afterwards. Its path holds none of the words the
// signature database treats as suspicious (so not below /tmp), so that verdicts in tests
// depend only on the names a test gives.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path below the sandbox, in the platform's own separators, as engines give paths back.
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    std::filesystem::path joined = path_ / relative;
    joined.make_preferred();
    return joined;
  }

  // Creates a file (and its folders) with the given content; returns its path.
  std::filesystem::path write(const std::filesystem::path& relative,
                              const std::string& content = "x") const;
  std::filesystem::path make_folder(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

// The program's folders with every one of them inside the sandbox: the home folder at
// `home` (relative), the drive roots and the system drive at "drive", the temporary folders
// at "var_tmp" and "tmp_users", the log folder at "var_log", the mount table at "mounts".
// The folders themselves are not made.
KnownFolders sandbox_folders(const Sandbox& box, const std::filesystem::path& home = "home");

// Makes `levels` nested folders named `level_name` below `base` and an empty file at the
// bottom, opening one level at a time, so the whole path may be longer than a path can be.
// Returns the file's full path.
std::filesystem::path write_deep(const std::filesystem::path& base, int levels,
                                 const std::string& level_name, const std::string& file_name);

// Writes `relative`/virus_db.json below the sandbox listing these MD5 digests alone, with no
// patterns, so verdicts come from the digests and nothing else.
void write_digest_database(const Sandbox& box, const std::filesystem::path& relative,
                           const std::vector<std::string>& md5);

// Reads a whole file; empty when missing.
std::string read_text(const std::filesystem::path& path);
// A text file the program writes with the platform's line breaks (CR LF on Windows), read
// with LF line breaks, so one expected text serves both platforms.
std::string read_lf_text(const std::filesystem::path& path);

// Captures what this process writes to standard output (or error) while it lives.
class CaptureFd {
 public:
  explicit CaptureFd(int fd = 1);
  ~CaptureFd();
  // Stops capturing and returns everything written.
  std::string finish();

 private:
  int fd_;
  int saved_ = -1;
  std::filesystem::path file_;
  bool finished_ = false;
  std::string text_;
};

// True when the lower-cased path holds one of the suspicious path words.
bool has_suspicious_word(const std::string& path);

}  // namespace quillo::testing

namespace quillo::testing {

// Runs `work` in a child process as the unprivileged user nobody and returns what it
// returned; nullopt when the machine cannot switch users (then the caller skips).
std::optional<std::string> run_as_nobody(const std::function<std::string()>& work);

}  // namespace quillo::testing
