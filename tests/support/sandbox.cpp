/*
 * Gives tests folders of their own and the helpers to fill them, read them back and capture
 * output. Sandbox and CaptureFd both work below sandbox_base(), which picks a folder whose path
 * holds no suspicious word; Sandbox draws its own name until that is free of them too, and removes
 * the tree at the end. CaptureFd redirects a descriptor of the whole process into a file, so
 * finish() or the destructor has to run before output appears in its usual place again.
 * run_as_nobody() passes text back from a forked child through a pipe.
 */
#include "support/sandbox.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/console.h"
#include "platform/json_file.h"
#include "platform/native.h"
#include "platform/text_case.h"
#include "platform/tree_removal.h"
#include "scan/signature_words.h"

namespace quillo::testing {
namespace {

// Tries the folder from QUILLO_TEST_SANDBOX, then shared memory (not on Windows), then the current
// folder; the first usable one wins. A candidate that fails a test is skipped silently, so a bad
// variable leads to the next choice, not to an error.
std::filesystem::path sandbox_base() {
  std::vector<std::filesystem::path> candidates;
  if (const char* base = std::getenv("QUILLO_TEST_SANDBOX")) {
    candidates.push_back(utf8_path(base));
    std::error_code ec;
    std::filesystem::create_directories(candidates.back(), ec);
  }
#ifndef _WIN32
  candidates.emplace_back("/dev/shm");
#endif
  candidates.push_back(std::filesystem::current_path());
  for (const std::filesystem::path& c : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_directory(c, ec)) continue;
#ifndef _WIN32
    if (access(c.c_str(), W_OK) != 0) continue;
#endif
    // The resolved path is the one judged, so a link with a harmless name to a folder with a
    // suspicious one is refused.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(c, ec);
    if (!has_suspicious_word(utf8_text(canonical))) return canonical;
  }
  throw std::runtime_error(
      "no folder for test sandboxes whose path is free of suspicious words; set "
      "QUILLO_TEST_SANDBOX");
}

}  // namespace

bool has_suspicious_word(const std::string& path) {
  return !flagged_word_in(to_lower_text(path)).empty();
}

// Makes a fresh folder of the pattern's form, its X letters drawn at random.
std::string make_fresh_folder(std::string pattern) {
#ifdef _WIN32
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t at = pattern.find("XXXXXX");
  // CreateDirectoryW fails on a name that exists, so success means the folder is new. The pattern
  // must hold XXXXXX; the modulus leaves out the closing zero of the array, giving an index from 0
  // to 35.
  for (int tries = 0; tries < 1000; ++tries) {
    for (std::size_t i = 0; i < 6; ++i) {
      pattern[at + i] = letters[static_cast<unsigned>(std::rand()) % (sizeof letters - 1)];
    }
    if (CreateDirectoryW(utf8_path(pattern).c_str(), nullptr)) return pattern;
  }
  throw std::runtime_error("cannot make a sandbox folder");
#else
  // mkdtemp fills in the letters in place; pattern is the function's own copy, so it can be
  // changed and returned.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
#endif
}

Sandbox::Sandbox() {
  const std::filesystem::path base = sandbox_base();
  for (;;) {
    const std::string pattern = make_fresh_folder(utf8_text(base / "quillo-test-XXXXXX"));
    // The random letters may spell a suspicious word: draw again.
    if (!has_suspicious_word(pattern)) {
      path_ = utf8_path(pattern);
      return;
    }
    // The rejected folder is still empty, so a plain remove is enough and no stray folder stays
    // behind.
    std::filesystem::remove(utf8_path(pattern));
  }
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Give back write and search rights a test may have taken, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Changing the rights of a link would change its target, perhaps outside the sandbox, so links
    // are left out. A folder gets its rights before the iterator's next step, the one that enters
    // it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
#ifdef _WIN32
  // mingw's remove_all neither passes MAX_PATH nor reaches a name ending in a dot.
  if (remove_contents_of(path_)) RemoveDirectoryW((L"\\\\?\\" + path_.native()).c_str());
#else
  std::filesystem::remove_all(path_, ec);
  // A tree deeper than a path may be long goes through folder handles.
  if (ec && remove_contents_of(path_)) std::filesystem::remove(path_, ec);
#endif
}

std::filesystem::path write_deep(const std::filesystem::path& base, int levels,
                                 const std::string& level_name, const std::string& file_name) {
  std::filesystem::create_directories(base);
#ifdef _WIN32
  std::filesystem::path path = base;
  path.make_preferred();  // a long name takes no "/"
  for (int i = 0; i < levels; ++i) {
    path /= utf8_path(level_name);
    // The prefix lifts the usual path limit of 260 characters. The result is not looked at: if a
    // level is missing, CreateFileW below fails and throws.
    CreateDirectoryW((L"\\\\?\\" + path.native()).c_str(), nullptr);
  }
  path /= utf8_path(file_name);
  const HANDLE file = CreateFileW((L"\\\\?\\" + path.native()).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot make a deep file below " + base.string());
  }
  CloseHandle(file);
  return path;
#else
  // Only a descriptor of the current level is kept, and each call below names a single component,
  // so the limit on path length never meets the whole path.
  int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::filesystem::path path = base;
  for (int i = 0; i < levels && folder >= 0; ++i) {
    ::mkdirat(folder, level_name.c_str(), 0755);
    // This call decides whether the level is usable, so mkdirat may fail on a folder that already
    // exists. A failure puts -1 in folder, which ends the loop and throws below it.
    const int next = ::openat(folder, level_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
    path /= level_name;
  }
  if (folder < 0) throw std::runtime_error("cannot make a deep tree below " + base.string());
  const int file = ::openat(folder, file_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(folder);
  if (file < 0) throw std::runtime_error("cannot make a deep file below " + base.string());
  ::close(file);
  return path / file_name;
#endif
}

std::filesystem::path Sandbox::write(const std::filesystem::path& relative,
                                     const std::string& content) const {
  // The argument must be relative: joining an absolute path would replace the sandbox's own and
  // write outside it.
  const std::filesystem::path p = *this / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

std::filesystem::path Sandbox::make_folder(const std::filesystem::path& relative) const {
  const std::filesystem::path p = *this / relative;
  std::filesystem::create_directories(p);
  return p;
}

void write_digest_database(const Sandbox& box, const std::filesystem::path& relative,
                           const std::vector<std::string>& md5) {
  Json db = Json::object();
  // All three keys are written, the two unused ones as empty arrays.
  db["md5"] = md5;
  db["sha256"] = Json::array();
  db["patterns"] = Json::array();
  box.write(relative / "virus_db.json", dump_json(db));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_lf_text(const std::filesystem::path& path) {
  std::string text = read_text(path);
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\nb\r" becomes "a\nb\r".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  return lf;
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  // The console writes its lines on a thread of its own: what came before is not captured.
  (void)console_flush(std::chrono::seconds(10));
#ifdef _WIN32
  // Text still in the C library's buffer belongs to the time before the capture, so it goes out
  // before the descriptor changes.
  std::fflush(fd_ == 1 ? stdout : stderr);
  file_ = sandbox_base() / ("quillo-capture-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(std::rand()));
  const int file_fd =
      _wopen(file_.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (file_fd < 0) throw std::runtime_error("cannot open a capture file");
#else
  std::string pattern = (sandbox_base() / "quillo-capture-XXXXXX").string();
  const int file_fd = mkstemp(pattern.data());
  if (file_fd < 0) throw std::runtime_error("mkstemp failed");
  file_ = pattern;
#endif
  // The duplicate is the way back to the original target. After dup2 the descriptor itself keeps
  // the file open, so file_fd can be closed.
  saved_ = dup(fd_);
  dup2(file_fd, fd_);
  close(file_fd);
}

CaptureFd::~CaptureFd() { finish(); }

std::string CaptureFd::finish() {
  // A second call, such as the destructor's after an explicit finish(), returns the kept text and
  // leaves the descriptors alone.
  if (finished_) return text_;
  finished_ = true;
  (void)console_flush(std::chrono::seconds(10));
#ifdef _WIN32
  std::fflush(fd_ == 1 ? stdout : stderr);
#endif
  // The console was flushed first, so its waiting lines land in the file and not in the restored
  // output.
  dup2(saved_, fd_);
  close(saved_);
  text_ = read_text(file_);
  // A test assertion that failed while its output was captured must still be seen.
  if (const std::size_t failure = text_.find(": Failure\n"); failure != std::string::npos) {
    // The report starts at the beginning of the line with the failure: from "ok\nx.cpp:5:
    // Failure\nmore" the "ok" is cut. With no line break before it, the report starts at 0.
    const std::size_t line_start = text_.rfind('\n', failure);
    const std::string report =
        "[captured output]\n" + text_.substr(line_start == std::string::npos ? 0 : line_start + 1);
    // Comes after the restore, so even a capture of descriptor 2 lets this reach the real standard
    // error.
    if (write(2, report.data(), report.size()) < 0) {
      // nothing more can be done for a closed standard error
    }
  }
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  return text_;
}

}  // namespace quillo::testing

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace quillo::testing {

std::optional<std::string> run_as_nobody(const std::function<std::string()>& work) {
#ifdef _WIN32
  (void)work;
  return std::nullopt;  // no user to switch to on Windows
#else
  if (geteuid() != 0) return std::nullopt;
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    // The group goes first, because after setuid the right to change it is gone. Any exit code but
    // 0 makes the parent return nullopt.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const std::string text = work();
    if (write(out[1], text.data(), text.size()) < 0) _exit(4);
    _exit(0);
  }
  // The loop below ends at end of file, which cannot come while the parent holds a write end.
  close(out[1]);
  std::string text;
  char buffer[256];
  // Reading comes before waitpid: a child with more text than the pipe holds would block in write
  // while the parent waited for its exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
#endif
}

}  // namespace quillo::testing
