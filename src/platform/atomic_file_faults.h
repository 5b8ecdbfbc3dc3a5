#pragma once

// Inside the platform layer: what both halves of the atomic writer share, the faults that
// tests install and the names of temporary files.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"

namespace quillo::atomic_detail {

// The fault installed for writes of this path, if any.
std::optional<WriteFault> current_fault(const std::filesystem::path& path);

// The start of the names of the temporary files beside `path` (".{name}.tmp-").
std::string temp_prefix(const std::filesystem::path& path);

// Writes all of the data through `write_all` (0 or an errno value), obeying the fault: past
// its byte count the write fails as on a full disk. `written` counts across calls.
int write_with_fault(std::string_view data, std::size_t& written,
                     const std::optional<WriteFault>& fault,
                     const std::function<int(std::string_view)>& write_all);

}  // namespace quillo::atomic_detail
