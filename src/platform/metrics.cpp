/*
 * Turns two cumulative CPU readings into a busy percentage with one decimal.
 */
#include "platform/metrics.h"

#include <algorithm>
#include <cmath>

namespace quillo {

double cpu_percent_between(const CpuTimes& before, const CpuTimes& after) {
  // Keeps the unsigned subtractions below from wrapping and the divisor above zero.
  if (after.total <= before.total || after.busy < before.busy) return 0.0;
  const double busy = static_cast<double>(after.busy - before.busy);
  const double total = static_cast<double>(after.total - before.total);
  return round_to_tenth(std::min(100.0, busy * 100.0 / total));
}

double round_to_tenth(double value) { return std::round(value * 10.0) / 10.0; }

}  // namespace quillo
