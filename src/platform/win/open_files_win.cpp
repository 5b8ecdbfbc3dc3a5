#include "platform/open_files.h"

namespace quillo {

// A file in use refuses to be opened without sharing: the removal finds it, file by file.
OpenFiles OpenFiles::of_processes(const std::filesystem::path&) { return {}; }

}  // namespace quillo
