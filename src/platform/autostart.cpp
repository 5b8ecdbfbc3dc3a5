/*
 * Keeps each autostart value as a desktop entry file in one folder, so set, query and delete
 * become a write, a read and an unlink of the path from entry_path. Setting checks both texts
 * before it touches the disk, then makes the folder, which must exist for the atomic write's
 * temporary file.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/desktop_entry.h"
#include "platform/fs_ops.h"
#include "platform/text_case.h"

namespace quillo {

XdgAutostart::XdgAutostart(std::filesystem::path autostart_folder)
    : folder_(std::move(autostart_folder)) {}

std::filesystem::path XdgAutostart::entry_path(const std::string& name) const {
  return folder_ / (name + ".desktop");
}

Status XdgAutostart::set_value(const std::string& name, const std::string& program) const {
  // The name becomes part of a path, so a slash would lead to another folder.
  if (name.empty() || name.find('/') != std::string::npos || !is_valid_utf8(name)) {
    return Status::failure("无效的自启动项名称");
  }
  // A desktop entry is UTF-8 text: a path that is not cannot be written into it.
  if (!is_valid_utf8(program)) {
    return Status::failure("程序路径不是有效的 UTF-8 文本", QuilloError::not_valid_utf8);
  }
  if (Status made = create_folders(folder_); !made) return made;
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + name +
                            "\nExec=" + desktop_exec_value(program) + "\n";
  return write_file_atomic(entry_path(name), entry);
}

Result<std::string> XdgAutostart::query_value(const std::string& name) const {
  Result<std::string> text = read_file_bytes(entry_path(name));
  if (!text) return text;
  const std::optional<std::string> exec = desktop_entry_value(text.value(), "Exec");
  // An entry without Exec is a success with an empty string, not a failure.
  return exec ? program_of_exec_value(*exec) : std::string();
}

Status XdgAutostart::delete_value(const std::string& name) const {
  // A missing entry fails with ENOENT.
  if (::unlink(entry_path(name).c_str()) != 0) return Status::from_errno(errno);
  return {};
}

}  // namespace quillo
