// decode_datagram on arbitrary bytes, plain and with window-mode protection.
#include "core/protocol/record.hpp"

// Decodes the same bytes twice, first with no protection and then through a receiving
// SessionCrypto; both results are dropped, so only a crash or sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  std::span<const std::uint8_t> bytes(data, size);
  (void)decode_datagram(bytes, kDatagramMagic, nullptr, kDefaultLimits);
  std::array<std::uint8_t, 32> key{};
  auto rx = SessionCrypto::create(key, {1, 2, 3, 4}, {5, 6, 7, 8}, true);
  if (rx) (void)decode_datagram(bytes, kDatagramMagic, &*rx, kDefaultLimits);
  return 0;
}
