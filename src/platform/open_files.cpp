#include "platform/open_files.h"

#include "platform/file_use.h"

namespace quillo {

OpenFiles OpenFiles::of_processes(const std::filesystem::path& proc_root) {
  // A process that ends meanwhile, or one of another user, just gives nothing.
  return OpenFiles(FilesInUse::read_now(proc_root).ids());
}

}  // namespace quillo
