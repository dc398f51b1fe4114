#pragma once
// The process's cryptographically secure random generator.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zorv {

// Fills `out` with random bytes. Aborts the process if the generator fails: nothing
// that needs randomness can continue safely without it.
void random_bytes(std::span<std::uint8_t> out);

// n random bytes in URL-safe Base64 without padding (ceil(4n/3) characters).
std::string random_id(std::size_t n);

}  // namespace zorv
