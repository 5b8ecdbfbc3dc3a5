// The file helpers that read alike on every platform.

#include <cerrno>
#include <system_error>

#include "platform/fs_ops.h"

namespace quillo {

bool is_access_refused(std::error_code code) {
  return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
         code == std::errc::read_only_file_system;
}

Status create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Status::failure(ec.message(), ec);
  if (!is_folder(folder)) return Status::from_errno(ENOTDIR);
  return {};
}

}  // namespace quillo
