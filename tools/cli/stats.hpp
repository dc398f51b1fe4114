#pragma once
// Measured round trips and their text; their order statistics are quantile().
#include <chrono>
#include <cstdio>
#include <string>

#include "core/base/quantile.hpp"

namespace zorv::cli {

inline double millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline std::string fixed3(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

}  // namespace zorv::cli
