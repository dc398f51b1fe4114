#pragma once
// Wall-clock readings in the forms the protocol and the page use.
#include <cstdint>
#include <string>

namespace zorv {

// Milliseconds since the Unix epoch (0 when the clock reads earlier).
std::uint64_t unix_millis();
// The same as decimal text, computed as seconds * 1000 + nanoseconds / 1e6 ("0" before the epoch).
std::string unix_millis_text();
// Whole seconds since the Unix epoch (0 when the clock reads earlier).
std::int64_t unix_seconds();

}  // namespace zorv
