#include "support/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/text_case.h"
#include "platform/tree_removal.h"
#include "scan/signature_words.h"

namespace quillo::testing {
namespace {

std::filesystem::path sandbox_base() {
  std::vector<std::string> candidates;
  if (const char* base = std::getenv("QUILLO_TEST_SANDBOX")) candidates.emplace_back(base);
  candidates.emplace_back("/dev/shm");
  candidates.emplace_back(std::filesystem::current_path().string());
  for (const std::string& c : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_directory(c, ec) || access(c.c_str(), W_OK) != 0) continue;
    const std::string canonical = std::filesystem::weakly_canonical(c, ec).string();
    if (!has_suspicious_word(canonical)) return canonical;
  }
  throw std::runtime_error(
      "no folder for test sandboxes whose path is free of suspicious words; set "
      "QUILLO_TEST_SANDBOX");
}

}  // namespace

bool has_suspicious_word(const std::string& path) {
  return !flagged_word_in(to_lower_text(path)).empty();
}

Sandbox::Sandbox() {
  const std::filesystem::path base = sandbox_base();
  for (;;) {
    std::string pattern = (base / "quillo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The random letters may spell a suspicious word: draw again.
    if (!has_suspicious_word(pattern)) {
      path_ = pattern;
      return;
    }
    std::filesystem::remove(pattern);
  }
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Give back write and search rights a test may have taken, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
  // A tree deeper than a path may be long goes through folder handles.
  if (ec && remove_contents_of(path_)) std::filesystem::remove(path_, ec);
}

std::filesystem::path write_deep(const std::filesystem::path& base, int levels,
                                 const std::string& level_name, const std::string& file_name) {
  std::filesystem::create_directories(base);
  int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::filesystem::path path = base;
  for (int i = 0; i < levels && folder >= 0; ++i) {
    ::mkdirat(folder, level_name.c_str(), 0755);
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
}

std::filesystem::path Sandbox::write(const std::filesystem::path& relative,
                                     const std::string& content) const {
  const std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

std::filesystem::path Sandbox::make_folder(const std::filesystem::path& relative) const {
  const std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p);
  return p;
}

KnownFolders sandbox_folders(const Sandbox& box, const std::filesystem::path& home) {
  KnownFolders folders = KnownFolders::under_home(box / home);
  folders.drive_roots = {box / "drive"};
  folders.system_drive = box / "drive";
  folders.system_temp = box / "var_tmp";
  folders.user_temp = box / "tmp_users";
  folders.system_logs = box / "var_log";
  folders.log_folders = {folders.system_logs, folders.home / ".local/share/xorg"};
  folders.mount_table = box / "mounts";
  return folders;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  std::string pattern = (sandbox_base() / "quillo-capture-XXXXXX").string();
  const int file_fd = mkstemp(pattern.data());
  if (file_fd < 0) throw std::runtime_error("mkstemp failed");
  file_ = pattern;
  saved_ = dup(fd_);
  dup2(file_fd, fd_);
  close(file_fd);
}

CaptureFd::~CaptureFd() { finish(); }

std::string CaptureFd::finish() {
  if (finished_) return text_;
  finished_ = true;
  dup2(saved_, fd_);
  close(saved_);
  text_ = read_text(file_);
  // A test assertion that failed while its output was captured must still be seen.
  if (const std::size_t failure = text_.find(": Failure\n"); failure != std::string::npos) {
    const std::size_t line_start = text_.rfind('\n', failure);
    const std::string report =
        "[captured output]\n" + text_.substr(line_start == std::string::npos ? 0 : line_start + 1);
    if (write(2, report.data(), report.size()) < 0) {
      // nothing more can be done for a closed standard error
    }
  }
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  return text_;
}

}  // namespace quillo::testing

#include <sys/wait.h>

namespace quillo::testing {

std::optional<std::string> run_as_nobody(const std::function<std::string()>& work) {
  if (geteuid() != 0) return std::nullopt;
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const std::string text = work();
    if (write(out[1], text.data(), text.size()) < 0) _exit(4);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace quillo::testing
