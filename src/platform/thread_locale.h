#pragma once

namespace quillo {

// While alive, the C library of this thread alone (never the process) takes multibyte text
// in one known way, whatever locale the program runs in: as UTF-8 where the system has such
// a locale (Linux), else as the plain "C" locale, which maps bytes to the first 256
// characters and back (Windows, whose C library has no UTF-8 locale). Libraries that
// convert names by the locale, as libarchive does, then give every name, not "?".
class ThreadTextLocale {
 public:
  ThreadTextLocale();
  ~ThreadTextLocale();
  ThreadTextLocale(const ThreadTextLocale&) = delete;
  ThreadTextLocale& operator=(const ThreadTextLocale&) = delete;

  // Whether multibyte text is UTF-8 here.
  bool utf8() const { return utf8_; }

 private:
  bool utf8_ = false;
#ifdef _WIN32
  int previous_mode_ = 0;
  char previous_[128] = {};
#else
  void* previous_ = nullptr;  // locale_t
#endif
};

}  // namespace quillo
