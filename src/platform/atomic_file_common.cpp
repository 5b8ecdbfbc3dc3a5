/*
 * Handles the parts of atomic writing that are not tied to one write: the process-wide test fault,
 * the temporary name prefix and the cutting of data at a fault's limit. A mutex guards the fault
 * and its file name together, and current_fault returns a copy, so the lock is not held beyond the
 * lookup.
 */
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/atomic_file_faults.h"
#include "platform/native.h"

namespace quillo {
namespace {

std::mutex fault_mutex;
std::optional<WriteFault> installed_fault;
std::string fault_only_name;

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view data) {
  // The first call gives all the data and leaves an empty view, which ends the parts on the
  // second.
  return write_file_atomic_parts(path, [data]() mutable { return std::exchange(data, {}); });
}

void set_write_fault(std::optional<WriteFault> fault, std::string only_name) {
  std::lock_guard lock(fault_mutex);
  installed_fault = fault;
  fault_only_name = std::move(only_name);
}

namespace atomic_detail {

std::optional<WriteFault> current_fault(const std::filesystem::path& path) {
  std::lock_guard lock(fault_mutex);
  if (!fault_only_name.empty() && fault_only_name != utf8_text(path.filename())) {
    return std::nullopt;
  }
  return installed_fault;
}

std::string temp_prefix(const std::filesystem::path& path) {
  return "." + utf8_text(path.filename()) + ".tmp-";
}

int write_with_fault(std::string_view data, std::size_t& written,
                     const std::optional<WriteFault>& fault,
                     const std::function<int(std::string_view)>& write_all) {
  while (!data.empty()) {
    std::size_t chunk = data.size();
    if (fault && fault->fail_after_bytes) {
      if (written >= *fault->fail_after_bytes) return ENOSPC;
      // With a limit of 10 and 8 written, a 5-byte part is cut to 2; the next round returns
      // ENOSPC.
      chunk = std::min(chunk, *fault->fail_after_bytes - written);
    }
    if (const int error_number = write_all(data.substr(0, chunk)); error_number != 0) {
      return error_number;
    }
    data.remove_prefix(chunk);
    written += chunk;
  }
  return 0;
}

}  // namespace atomic_detail
}  // namespace quillo
