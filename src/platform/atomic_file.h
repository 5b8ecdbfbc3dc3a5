#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo {

// A fault the atomic writer can be given in tests: fail after so many bytes, or fail the
// rename. The writer then behaves as on a full disk or a refused rename.
struct WriteFault {
  std::optional<std::size_t> fail_after_bytes;
  bool fail_rename = false;
};

// Installs (or with nullopt removes) a fault for every later atomic write of this process,
// or only for the writes of files named `only_name` when it is given.
void set_write_fault(std::optional<WriteFault> fault, std::string only_name = {});

// Replaces the file whole: the data goes to a temporary file in the same folder, which is
// flushed, fsynced and renamed over the old file, and then the folder is fsynced. On any
// failure the old file stays byte-identical and no temporary file is left.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data);

// The same for data made while it is written: `next` is asked for part after part, until
// it gives an empty one, so no more than a part need be held at once.
using DataParts = std::function<std::string_view()>;
Status write_file_atomic_parts(const std::filesystem::path& path, const DataParts& next);

// Copies a regular file over another in the same way: a temporary copy beside the target,
// with the source's mode, renamed into place. A target that is the source itself (also
// through a link) is refused, so the source stays untouched; so is a source that is a link,
// a FIFO or a device, without blocking.
Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

// A temporary file younger than this may be another running instance's save in progress.
inline constexpr std::chrono::minutes STALE_TEMP_AGE{10};

// Removes temporary files that an interrupted atomic write of this path left behind: regular
// files (links are not followed) last modified more than STALE_TEMP_AGE ago.
void remove_stale_temp_files(const std::filesystem::path& path);

}  // namespace quillo
