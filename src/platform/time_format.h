#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

namespace quillo {

// Local time as shown to the user and stored in records.
inline constexpr const char* DISPLAY_TIME_FORMAT = "%Y-%m-%d %H:%M:%S";
// Local time inside file names.
inline constexpr const char* FILE_STAMP_FORMAT = "%Y%m%d_%H%M%S";
// Local time of each monitor sample.
inline constexpr const char* SAMPLE_TIME_FORMAT = "%H:%M:%S";

using TimePoint = std::chrono::system_clock::time_point;
// The clock engines take, so tests can move time instead of sleeping.
using NowFn = std::function<TimePoint()>;

TimePoint system_now();

// Formats a moment as local time with a strftime format. Windows knows the conversions %Y
// %m %d %H %M %S %F %T %Z and %%; any other is copied as it stands.
std::string format_local_time(TimePoint moment, const char* format);

// The local calendar fields of a moment, as localtime_r fills them.
std::tm local_calendar(std::time_t moment);

// Seconds since 1970 with fraction.
double to_epoch_seconds(TimePoint moment);

// GCC 12 has no clock_cast, and file_clock does not count from 1970.
TimePoint file_time_to_system(std::filesystem::file_time_type file_time);

}  // namespace quillo
