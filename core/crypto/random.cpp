#include "core/crypto/random.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/crypto/base64url.hpp"

namespace zorv {

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("zorv: the random generator failed\n", stderr);
    std::abort();
  }
}

std::string random_id(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  random_bytes(bytes);
  return base64url_encode(bytes);
}

}  // namespace zorv
