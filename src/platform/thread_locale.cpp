/*
 * Each object swaps the calling thread's LC_CTYPE setting on construction and puts the old one
 * back on destruction. It must therefore be destroyed on the thread that made it, and nested
 * objects in reverse order.
 */
#include "platform/thread_locale.h"

#include <clocale>
#include <cstring>

#ifndef _WIN32
#include <locale.h>
#endif

namespace quillo {

#ifdef _WIN32

ThreadTextLocale::ThreadTextLocale() {
  previous_mode_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  if (const char* now = std::setlocale(LC_CTYPE, nullptr)) {
    // At most 127 characters are copied, so the last zero of the zeroed buffer ends the name.
    std::strncpy(previous_, now, sizeof previous_ - 1);
  }
  (void)std::setlocale(LC_CTYPE, "C");
}

ThreadTextLocale::~ThreadTextLocale() {
  (void)std::setlocale(LC_CTYPE, previous_[0] != '\0' ? previous_ : "C");
  // Restoring the name comes first: once the per-thread mode is off, setlocale would change the
  // whole process.
  if (previous_mode_ == _DISABLE_PER_THREAD_LOCALE) {
    (void)_configthreadlocale(_DISABLE_PER_THREAD_LOCALE);
  }
}

#else

namespace {

// Made once and kept: a locale object costs a few allocations and any thread may use it.
locale_t utf8_locale() {
  static const locale_t made = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l != nullptr ? l
                        : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
  }();
  return made;
}

}  // namespace

ThreadTextLocale::ThreadTextLocale() {
  if (const locale_t l = utf8_locale()) {
    previous_ = uselocale(l);
    // With neither locale present this stays false, and the destructor leaves the thread alone.
    utf8_ = true;
  }
}

ThreadTextLocale::~ThreadTextLocale() {
  if (utf8_) (void)uselocale(static_cast<locale_t>(previous_));
}

#endif

}  // namespace quillo
