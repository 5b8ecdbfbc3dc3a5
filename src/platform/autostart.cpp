#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/desktop_entry.h"
#include "platform/fs_ops.h"
#include "platform/text_case.h"

namespace quillo {
namespace {

AutostartOutcome failure_of(int error_number) {
  AutostartOutcome o;
  o.failure = error_number == EACCES || error_number == EPERM || error_number == EROFS
                  ? AutostartFailure::access_denied
              : error_number == ENOENT ? AutostartFailure::not_found
                                       : AutostartFailure::other;
  o.error = errno_text(error_number);
  return o;
}

AutostartOutcome failure_text(std::string text) {
  AutostartOutcome o;
  o.failure = AutostartFailure::other;
  o.error = std::move(text);
  return o;
}

}  // namespace

XdgAutostart::XdgAutostart(std::filesystem::path autostart_folder)
    : folder_(std::move(autostart_folder)) {}

std::filesystem::path XdgAutostart::entry_path(const std::string& name) const {
  return folder_ / (name + ".desktop");
}

AutostartOutcome XdgAutostart::set_value(const std::string& name,
                                         const std::string& program) const {
  if (name.empty() || name.find('/') != std::string::npos || !is_valid_utf8(name)) {
    return failure_text("无效的自启动项名称");
  }
  // A desktop entry is UTF-8 text: a path that is not cannot be written into it.
  if (!is_valid_utf8(program)) return failure_text("程序路径不是有效的 UTF-8 文本");
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return failure_of(ec.value());
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + name +
                            "\nExec=" + desktop_exec_value(program) + "\n";
  const Status written = write_file_atomic(entry_path(name), entry);
  if (!written) {
    // The writer reports text only: ask the folder itself whether it refuses us.
    if (::access(folder_.c_str(), W_OK) != 0) return failure_of(errno);
    return failure_text(written.error());
  }
  return {};
}

AutostartOutcome XdgAutostart::query_value(const std::string& name) const {
  Result<std::string> text = read_file_bytes(entry_path(name));
  if (!text) {
    if (::access(entry_path(name).c_str(), F_OK) != 0) return failure_of(errno);
    if (::access(entry_path(name).c_str(), R_OK) != 0) return failure_of(errno);
    return failure_text(text.error());
  }
  AutostartOutcome o;
  if (const std::optional<std::string> exec = desktop_entry_value(text.value(), "Exec")) {
    o.data = program_of_exec_value(*exec);
  }
  return o;
}

AutostartOutcome XdgAutostart::delete_value(const std::string& name) const {
  if (::unlink(entry_path(name).c_str()) != 0) return failure_of(errno);
  return {};
}

}  // namespace quillo
