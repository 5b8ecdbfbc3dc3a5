/*
 * Keeps autostart entries as values under one registry key of the current user, each holding a
 * quoted program path. Setting, querying and deleting all check the name first, then open the key
 * for that call alone with just the access right they need. Text is UTF-8 outside and UTF-16 in
 * the registry, so it is converted at each call. Setting creates a missing key, while the other
 * two report it as a failure.
 */
#include "platform/autostart.h"

#include "platform/text_case.h"
#include "platform/win/win_files.h"

namespace quillo {
namespace {

// A registry key, closed when the object goes.
class Key {
 public:
  ~Key() {
    if (key_) ::RegCloseKey(key_);
  }
  // For a fresh object only: a handle already held would be overwritten without being closed.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The registry calls return their error instead of setting the thread's last error.
Status registry_failure(LSTATUS error) { return win_failure(static_cast<DWORD>(error)); }

// An empty name would address the key's default value instead of a named entry.
Status valid_name(const std::string& name) {
  if (name.empty() || !is_valid_utf8(name)) return Status::failure("无效的自启动项名称");
  return {};
}

// The command line's program: what its leading quotes hold, else the text as it stands.
std::string program_of_command(std::wstring command) {
  if (!command.empty() && command.front() == L'"') {
    const std::size_t end = command.find(L'"', 1);
    // For "ab" -x the closing quote is at index 3, so two characters from index 1 give ab and the
    // arguments are dropped. Without a closing quote the whole rest is taken.
    return narrow(command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1));
  }
  return narrow(command);
}

}  // namespace

RegistryAutostart::RegistryAutostart(std::string key) : key_(std::move(key)) {}

Status RegistryAutostart::set_value(const std::string& name, const std::string& program) const {
  if (Status valid = valid_name(name); !valid) return valid;
  if (!is_valid_utf8(program)) {
    return Status::failure("程序路径不是有效的 UTF-8 文本", QuilloError::not_valid_utf8);
  }
  // A Windows path never holds a quote, and one inside the quotes would end them early.
  if (program.empty() || program.find('"') != std::string::npos) {
    return Status::failure("无效的程序路径");
  }
  Key key;
  // Opens the key if it exists and creates it otherwise, so the first entry needs no preparation.
  if (const LSTATUS made = ::RegCreateKeyExW(HKEY_CURRENT_USER, wide(key_).c_str(), 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, key.out(), nullptr);
      made != ERROR_SUCCESS) {
    return registry_failure(made);
  }
  // The quotes keep a path with spaces in one piece when Windows splits the command line.
  const std::wstring command = L"\"" + wide(program) + L"\"";
  // The size is in bytes and includes the closing zero: a path of 10 UTF-16 units makes a command
  // of 12, stored as 13 * 2 = 26 bytes.
  const LSTATUS set = ::RegSetValueExW(key.get(), wide(name).c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(command.c_str()),
                                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  return set == ERROR_SUCCESS ? Status() : registry_failure(set);
}

Result<std::string> RegistryAutostart::query_value(const std::string& name) const {
  using R = Result<std::string>;
  if (Status valid = valid_name(name); !valid) return R::failure(valid);
  Key key;
  if (const LSTATUS opened =
          ::RegOpenKeyExW(HKEY_CURRENT_USER, wide(key_).c_str(), 0, KEY_QUERY_VALUE, key.out());
      opened != ERROR_SUCCESS) {
    return R::failure(registry_failure(opened));
  }
  const std::wstring value_name = wide(name);
  std::wstring data;
  // The first pass has no buffer and only learns the size; the next one reads. A value that grows
  // in between gives ERROR_MORE_DATA, and the loop tries again with the new size.
  for (;;) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS read =
        ::RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type,
                           data.empty() ? nullptr : reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (read == ERROR_MORE_DATA || (read == ERROR_SUCCESS && data.empty() && bytes > 0)) {
      // For 26 bytes this makes 14 units. The extra one makes room for an odd byte count and keeps
      // the buffer from staying empty, which would repeat the size query.
      data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
      continue;
    }
    if (read != ERROR_SUCCESS) return R::failure(registry_failure(read));
    // Any value of that name counts as present; only a text value names a program.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::string();
    // The bytes actually read set the length. Registry text may be stored with or without closing
    // zeros, so those present are stripped before the command is parsed.
    data.resize(bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return program_of_command(std::move(data));
  }
}

// Deleting an entry that does not exist is a failure carrying the registry's not-found error, so a
// caller that accepts absence must check for it.
Status RegistryAutostart::delete_value(const std::string& name) const {
  if (Status valid = valid_name(name); !valid) return valid;
  Key key;
  if (const LSTATUS opened =
          ::RegOpenKeyExW(HKEY_CURRENT_USER, wide(key_).c_str(), 0, KEY_SET_VALUE, key.out());
      opened != ERROR_SUCCESS) {
    return registry_failure(opened);
  }
  const LSTATUS deleted = ::RegDeleteValueW(key.get(), wide(name).c_str());
  return deleted == ERROR_SUCCESS ? Status() : registry_failure(deleted);
}

}  // namespace quillo
