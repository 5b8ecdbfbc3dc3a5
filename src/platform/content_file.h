#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/native.h"
#include "platform/result.h"

namespace quillo {

// A regular file opened to read its content, for as long as the object lives. Nothing but a
// regular file is opened in a way that could block: a pipe, socket, device or folder (on
// Windows also a link, a reparse point standing for another name) gives nullopt unread. The
// access time is kept where the platform lets the reader keep it, so a scanned file does not
// look in use to cleanup; on Windows others may still write, rename and delete the file.
class ContentFile {
 public:
  // The entry `name` of the folder held as `folder` (a whole path at CURRENT_FOLDER), a link
  // at the name followed on Linux. `examined`, when given, is told whether the entry's status
  // could be read at all: false for a name where nothing is (or a link to nothing).
  static Result<std::optional<ContentFile>> open_at(FolderHandle folder, const NativeChar* name,
                                                    bool* examined = nullptr);

  ContentFile(ContentFile&& other) noexcept;
  ContentFile& operator=(ContentFile&& other) noexcept;
  ContentFile(const ContentFile&) = delete;
  ContentFile& operator=(const ContentFile&) = delete;
  ~ContentFile();

  // The size when opened: a reader takes no more than this, so a file that another program
  // keeps appending to cannot keep it.
  std::uint64_t size() const { return size_; }
  // Up to n bytes at the offset: fewer only where the file ends (it may have been cut short
  // since it was opened).
  Result<std::size_t> read_at(std::uint64_t offset, void* into, std::size_t n) const;

 private:
#ifdef _WIN32
  ContentFile(void* handle, std::uint64_t size) : handle_(handle), size_(size) {}
  void* handle_;  // HANDLE
#else
  ContentFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
#endif
  std::uint64_t size_;
};

}  // namespace quillo
