/*
 * Splits a moment into local calendar fields and prints them through a 128-byte buffer; text that
 * does not fit comes back as an empty string.
 */
#include "platform/time_format.h"

#include <ctime>

namespace quillo {

std::tm local_calendar(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return local;
}

std::string format_local_time(TimePoint moment, const char* format) {
  const std::tm local = local_calendar(std::chrono::system_clock::to_time_t(moment));
  char buffer[128];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace quillo
