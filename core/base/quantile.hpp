#pragma once
// Order statistics of measurements (round trips, benchmark rounds).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zorv {

// The value at fraction `q` (0..1) of the sorted samples, by the nearest-rank method; 0 when
// there are none.
inline double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

}  // namespace zorv
