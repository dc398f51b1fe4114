/*
 * Reads the system clock once per call, clamps the reading at the epoch and truncates it to whole
 * milliseconds or seconds.
 */
#include "core/base/clock.hpp"

#include <chrono>

namespace zorv {

namespace {
std::chrono::nanoseconds since_epoch() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d);
  return ns.count() < 0 ? std::chrono::nanoseconds(0) : ns;
}
}  // namespace

std::uint64_t unix_millis() {
  auto ns = since_epoch().count();
  auto secs = static_cast<std::uint64_t>(ns / 1'000'000'000);
  auto sub = static_cast<std::uint64_t>(ns % 1'000'000'000);
  // For 1'234'567'890 ns, secs is 1 and sub is 234'567'890, which gives 1000 + 234 = 1234.
  return secs * 1000 + sub / 1'000'000;
}

std::string unix_millis_text() { return std::to_string(unix_millis()); }

std::int64_t unix_seconds() { return static_cast<std::int64_t>(since_epoch().count() / 1'000'000'000); }

}  // namespace zorv
