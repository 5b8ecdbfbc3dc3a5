// The time helpers that read alike on every platform.

#include "platform/time_format.h"

namespace quillo {

TimePoint system_now() { return std::chrono::system_clock::now(); }

double to_epoch_seconds(TimePoint moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

TimePoint file_time_to_system(std::filesystem::file_time_type file_time) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(file_time));
}

}  // namespace quillo
