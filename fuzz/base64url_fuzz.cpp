// The strict base64url decoder: never crashes, and what it accepts encodes back to the input.
#include <cstdlib>

#include "core/crypto/base64url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = zorv::base64url_decode(text);
  if (decoded && zorv::base64url_encode(*decoded) != text) std::abort();
  return 0;
}
