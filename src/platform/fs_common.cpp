// The file helpers that read alike on every platform.

#include <cerrno>
#include <system_error>

#include "platform/fs_detail.h"
#include "platform/fs_ops.h"

namespace quillo {

namespace fs_detail {

Status too_large_failure(std::uintmax_t size, std::uintmax_t max_bytes) {
  return Status::failure(
      "文件过大 (" + std::to_string(size) + " 字节，上限 " + std::to_string(max_bytes) + " 字节)",
      QuilloError::too_large);
}

}  // namespace fs_detail

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  std::string data;
  const Status read =
      read_file_parts(path, max_bytes, [&data](std::string_view part, std::uintmax_t size) {
        // One allocation for a file that keeps its size, not a copy at each doubling.
        if (data.empty()) data.reserve(static_cast<std::size_t>(size));
        data.append(part);
        return Status{};
      });
  if (!read) return Result<std::string>::failure(read);
  return data;
}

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
