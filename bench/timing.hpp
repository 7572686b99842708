#pragma once

// The timing helpers the benchmark programs share: the milliseconds since an instant of
// the steady clock, and the median of a sample.

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench_support {

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The middle value (the upper of the two middle ones for an even count); 0 for no values.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench_support
