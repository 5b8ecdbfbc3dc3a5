#include "platform/time_format.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace quillo {
namespace {

void append_number(std::string& out, int value, int width) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%0*d", width, value);
  if (n > 0) out.append(digits, static_cast<std::size_t>(n));
}

// The zone's name as the C library knows it from TZ or the system (msvcrt has no
// _get_tzname).
std::string zone_name(bool daylight) {
  const char* name = _tzname[daylight ? 1 : 0];
  return name ? std::string(name) : std::string();
}

}  // namespace

std::tm local_calendar(std::time_t moment) {
  std::tm local{};
  if (localtime_s(&local, &moment) != 0) local = std::tm{};
  return local;
}

// By hand: msvcrt's strftime gives nothing for %F and %T and its %Z depends on the code page.
std::string format_local_time(TimePoint moment, const char* format) {
  const std::tm t = local_calendar(std::chrono::system_clock::to_time_t(moment));
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out.push_back(*p);
      continue;
    }
    switch (*++p) {
      case 'Y':
        append_number(out, t.tm_year + 1900, 4);
        break;
      case 'm':
        append_number(out, t.tm_mon + 1, 2);
        break;
      case 'd':
        append_number(out, t.tm_mday, 2);
        break;
      case 'H':
        append_number(out, t.tm_hour, 2);
        break;
      case 'M':
        append_number(out, t.tm_min, 2);
        break;
      case 'S':
        append_number(out, t.tm_sec, 2);
        break;
      case 'F':
        append_number(out, t.tm_year + 1900, 4);
        out.push_back('-');
        append_number(out, t.tm_mon + 1, 2);
        out.push_back('-');
        append_number(out, t.tm_mday, 2);
        break;
      case 'T':
        append_number(out, t.tm_hour, 2);
        out.push_back(':');
        append_number(out, t.tm_min, 2);
        out.push_back(':');
        append_number(out, t.tm_sec, 2);
        break;
      case 'Z':
        out += zone_name(t.tm_isdst > 0);
        break;
      case '%':
        out.push_back('%');
        break;
      default:  // not known here: kept as written
        out.push_back('%');
        out.push_back(*p);
        break;
    }
  }
  return out;
}

}  // namespace quillo
