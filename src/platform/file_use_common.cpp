/*
 * Records which files are in use, keyed by file identity and kind of use, and answers queries from
 * that record first, then from the mapped paths, and finally by probing the path itself.
 */
#include "platform/file_use.h"

namespace quillo {

const char* file_use_text(FileUse use) {
  switch (use) {
    case FileUse::running:
      return "程序正在运行";
    case FileUse::mapped:
      return "已被进程加载";
    case FileUse::writing:
      return "正被进程写入";
    case FileUse::reading:
      return "正被进程打开";
  }
  return "正被进程使用";
}

void FilesInUse::note(const FolderId& id, FileUse use) {
  uses_.insert({id, static_cast<int>(use)});
}

std::optional<FileUse> FilesInUse::use_of(const std::filesystem::path& path,
                                          const FolderId& id) const {
  // The order ranks the uses: a file noted as both writing and running is reported as running.
  for (const FileUse use : {FileUse::running, FileUse::mapped, FileUse::writing}) {
    if (uses_.contains({id, static_cast<int>(use)})) return use;
  }
  if (mapped_paths_.contains(path)) return FileUse::mapped;
  return detail::probe_file_use(path);
}

bool FilesInUse::in_use(const FolderId& id) const {
  // Finds the id's first entry whatever its use, provided no FileUse has a value below 0.
  const auto first = uses_.lower_bound({id, 0});
  return first != uses_.end() && first->first == id;
}

std::set<FolderId> FilesInUse::ids() const {
  std::set<FolderId> ids;
  for (const auto& [id, use] : uses_) ids.insert(id);
  return ids;
}

}  // namespace quillo
