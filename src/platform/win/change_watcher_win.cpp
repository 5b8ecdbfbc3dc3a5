// The Windows change watcher: one ReadDirectoryChangesW subtree watch per watched tree, in
// overlapped I/O, all waited on at once with a wake event beside them.
//
// Wine (which implements these watches over inotify) watches a folder that existed before
// the watch only once something has opened it; protection walks every tree right after
// watching it, which opens each folder, so the walk that follows add_tree gives Wine its
// watches as well.

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/change_watcher.h"
#include "platform/win/win_util.h"

namespace quillo {
namespace {

// One wait takes at most MAXIMUM_WAIT_OBJECTS handles; one of them is the wake event.
constexpr std::size_t MAX_WATCHES = MAXIMUM_WAIT_OBJECTS - 1;
// The records of one completion; a burst beyond it is reported as lost (an overflow).
constexpr DWORD BUFFER_BYTES = 64 * 1024;
constexpr DWORD NOTIFY_FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION;

// A path as Windows compares names: absolute, normal, upper case, no trailing separator.
std::wstring path_key(const std::filesystem::path& path) {
  std::wstring key = long_path(path);
  while (key.size() > 7 && key.back() == L'\\') key.pop_back();  // keeps "\\?\C:\"
  if (!key.empty()) ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

// Whether the path with key `inner` is `outer` itself or lies below it.
bool at_or_below(const std::wstring& inner, const std::wstring& outer) {
  if (!inner.starts_with(outer)) return false;
  return inner.size() == outer.size() || outer.back() == L'\\' || inner[outer.size()] == L'\\';
}

class WinChangeWatcher final : public ChangeWatcher {
 public:
  WinChangeWatcher(UniqueHandle wake_event, const WatchOptions& options)
      : wake_event_(std::move(wake_event)),
        budget_(options.watch_budget == 0 ? MAX_WATCHES
                                          : std::min(options.watch_budget, MAX_WATCHES)) {
    // Skipped folders are known by path here: a subtree watch cannot leave part of its tree
    // out, so what it reports below them is dropped.
    for (const std::filesystem::path& skipped : options.skip_paths) {
      skip_keys_.push_back(path_key(skipped));
    }
  }
  ~WinChangeWatcher() override { clear(); }

  void add_tree(const std::filesystem::path& root,
                std::vector<std::filesystem::path>& unwatched) override {
    const std::wstring key = path_key(root);
    if (skipped(key)) return;
    for (const auto& watch : watches_) {
      if (at_or_below(key, watch->key)) return;  // that watch sees this tree already
    }
    auto watch = std::make_unique<Watch>();
    watch->root = root;
    watch->key = key;
    if (watches_.size() >= budget_ || !open(*watch)) {
      unwatched.push_back(root);
      return;
    }
    // The new tree holds trees watched before: its one watch takes over theirs.
    std::erase_if(watches_, [&](std::unique_ptr<Watch>& inner) {
      if (!at_or_below(inner->key, key)) return false;
      close(*inner);
      return true;
    });
    watches_.push_back(std::move(watch));
  }

  Status wait(std::chrono::milliseconds timeout, std::vector<ChangeEvent>& events) override {
    if (take_pending(events)) return {};
    std::vector<HANDLE> handles;
    handles.reserve(watches_.size() + 1);
    for (const auto& watch : watches_) handles.push_back(watch->event.get());
    handles.push_back(wake_event_.get());
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                 FALSE, static_cast<DWORD>(ms));
    if (woken == WAIT_FAILED) return win_failure(::GetLastError());
    drop_deleted_roots();
    if (woken == WAIT_TIMEOUT) {
      take_pending(events);
      return {};
    }
    // Every watch that completed meanwhile is read, not only the first one signalled.
    for (std::size_t i = 0; i < watches_.size();) {
      Watch& watch = *watches_[i];
      if (::WaitForSingleObject(watch.event.get(), 0) != WAIT_OBJECT_0) {
        ++i;
        continue;
      }
      if (complete(watch)) {
        ++i;
      } else {
        close(watch);
        watches_.erase(watches_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    take_pending(events);
    return {};
  }

  void wake() override { ::SetEvent(wake_event_.get()); }

  void clear() override {
    for (const auto& watch : watches_) close(*watch);
    watches_.clear();
    pending_.clear();
    pending_.shrink_to_fit();
  }

  std::size_t watch_count() const override { return watches_.size(); }

  std::size_t memory_bytes() const override {
    std::size_t bytes = sizeof(*this) + pending_.capacity() * sizeof(ChangeEvent);
    for (const auto& watch : watches_) {
      bytes += sizeof(Watch) + BUFFER_BYTES +
               (watch->root.native().capacity() + watch->key.capacity()) * sizeof(wchar_t);
    }
    for (const std::wstring& key : skip_keys_) bytes += key.capacity() * sizeof(wchar_t);
    for (const ChangeEvent& event : pending_) {
      bytes += event.path.native().capacity() * sizeof(wchar_t);
    }
    return bytes;
  }

 private:
  struct Watch {
    std::filesystem::path root;  // as the caller spelled it: reported paths begin with it
    std::wstring key;
    UniqueHandle folder;
    UniqueHandle event;
    OVERLAPPED overlapped{};
    // DWORD elements: the records must be DWORD-aligned.
    std::unique_ptr<DWORD[]> buffer;
    bool reading = false;  // a read is armed and the kernel may write into the buffer
  };

  bool open(Watch& watch) {
    watch.folder.reset(::CreateFileW(long_path(watch.root).c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!watch.folder.valid()) return false;
    watch.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watch.event.valid()) return false;
    if (!watch.buffer) watch.buffer = std::make_unique<DWORD[]>(BUFFER_BYTES / sizeof(DWORD));
    return arm(watch);
  }

  bool arm(Watch& watch) {
    ::ResetEvent(watch.event.get());
    watch.overlapped = OVERLAPPED{};
    watch.overlapped.hEvent = watch.event.get();
    watch.reading =
        ::ReadDirectoryChangesW(watch.folder.get(), watch.buffer.get(), BUFFER_BYTES, TRUE,
                                NOTIFY_FILTER, nullptr, &watch.overlapped, nullptr) != FALSE;
    return watch.reading;
  }

  // Cancels the read and waits for the kernel to let go of the buffer before closing.
  void close(Watch& watch) {
    if (watch.reading) {
      ::CancelIoEx(watch.folder.get(), &watch.overlapped);
      DWORD bytes = 0;
      (void)::GetOverlappedResult(watch.folder.get(), &watch.overlapped, &bytes, TRUE);
      watch.reading = false;
    }
    watch.folder.reset();
    watch.event.reset();
  }

  // Reads one completed watch into the pending events and arms it again; false when the
  // watch is gone for good (its root removed, or no longer readable), which it reports.
  bool complete(Watch& watch) {
    DWORD bytes = 0;
    const bool done = ::GetOverlappedResult(watch.folder.get(), &watch.overlapped, &bytes, FALSE);
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    if (!done && error == ERROR_IO_INCOMPLETE) return true;  // a spurious wake: still reading
    watch.reading = false;
    if (done && bytes > 0) {
      translate(watch, bytes);
    } else if (done || error == ERROR_NOTIFY_ENUM_DIR) {
      pending_.push_back({ChangeEvent::Kind::overflow, {}});  // more than the buffer held
    } else if (error != ERROR_OPERATION_ABORTED) {
      return lost(watch);
    }
    return arm(watch) || rearm(watch);
  }

  // A watch that cannot be armed again: opened afresh while its root is still a folder,
  // else reported as removed.
  bool rearm(Watch& watch) {
    close(watch);
    const DWORD attributes = ::GetFileAttributesW(long_path(watch.root).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (open(watch)) {
        pending_.push_back({ChangeEvent::Kind::overflow, {}});  // changes meanwhile unseen
        return true;
      }
      pending_.push_back({ChangeEvent::Kind::unwatched, watch.root});
      return false;
    }
    return lost(watch);
  }

  // A root removed while its watch holds it open is only marked for deletion, which no
  // notification tells: the watch lets go, so that the folder really goes.
  void drop_deleted_roots() {
    std::erase_if(watches_, [&](std::unique_ptr<Watch>& watch) {
      FILE_STANDARD_INFO info{};
      if (!::GetFileInformationByHandleEx(watch->folder.get(), FileStandardInfo, &info,
                                          sizeof info) ||
          !info.DeletePending) {
        return false;
      }
      close(*watch);
      return !lost(*watch);
    });
  }

  bool lost(Watch& watch) {
    pending_.push_back({ChangeEvent::Kind::removed, watch.root});
    return false;
  }

  void translate(const Watch& watch, DWORD bytes) {
    const auto* base = reinterpret_cast<const unsigned char*>(watch.buffer.get());
    for (DWORD offset = 0; offset + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
      const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(WCHAR));
      if (!name.empty()) note(watch.root / std::filesystem::path(name), record->Action);
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }

  void note(std::filesystem::path path, DWORD action) {
    if (!skip_keys_.empty() && skipped(path_key(path))) return;
    ChangeEvent::Kind kind;
    switch (action) {
      case FILE_ACTION_REMOVED:
      case FILE_ACTION_RENAMED_OLD_NAME:
        kind = ChangeEvent::Kind::removed;
        break;
      case FILE_ACTION_ADDED:
      case FILE_ACTION_RENAMED_NEW_NAME:
      case FILE_ACTION_MODIFIED: {
        const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return;  // gone again: its removal follows
        const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
        // A folder's own times change with every name made in it: that is no news.
        if (folder && action == FILE_ACTION_MODIFIED) return;
        kind = folder ? ChangeEvent::Kind::rescan : ChangeEvent::Kind::changed;
        break;
      }
      default:
        return;
    }
    // A write is reported as made, then written, then written again: once is enough.
    if (!pending_.empty() && pending_.back().kind == kind && pending_.back().path == path) return;
    pending_.push_back({kind, std::move(path)});
  }

  bool skipped(const std::wstring& key) const {
    return std::any_of(skip_keys_.begin(), skip_keys_.end(),
                       [&](const std::wstring& skip) { return at_or_below(key, skip); });
  }

  bool take_pending(std::vector<ChangeEvent>& events) {
    if (pending_.empty()) return false;
    events.insert(events.end(), std::make_move_iterator(pending_.begin()),
                  std::make_move_iterator(pending_.end()));
    pending_.clear();
    return true;
  }

  UniqueHandle wake_event_;
  std::size_t budget_;
  std::vector<std::wstring> skip_keys_;
  std::vector<std::unique_ptr<Watch>> watches_;
  std::vector<ChangeEvent> pending_;
};

}  // namespace

// The argument is a Linux statfs type, which no Windows volume has: every local NTFS, ReFS
// or FAT volume reports its changes, and a share reports those its server hears of.
bool file_system_notifies(long) { return true; }

Result<std::unique_ptr<ChangeWatcher>> open_change_watcher(WatchOptions options) {
  // Auto-reset: one wake ends one wait.
  UniqueHandle wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!wake.valid()) {
    return Result<std::unique_ptr<ChangeWatcher>>::failure(win_failure(::GetLastError()));
  }
  return std::unique_ptr<ChangeWatcher>(
      std::make_unique<WinChangeWatcher>(std::move(wake), options));
}

}  // namespace quillo
