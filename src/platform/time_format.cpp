#include "platform/time_format.h"

#include <ctime>

namespace quillo {

TimePoint system_now() { return std::chrono::system_clock::now(); }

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

double to_epoch_seconds(TimePoint moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

TimePoint file_time_to_system(std::filesystem::file_time_type file_time) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(file_time));
}

}  // namespace quillo
