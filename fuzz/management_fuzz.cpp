// Management input from a hostile listener: the challenge line, the frame length prefix and
// frame bodies through the protection state (the first input byte splits the input).
#include "core/management/challenge.hpp"
#include "core/management/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_management_challenge(text);
  if (size >= 4) (void)management_frame_length(std::span<const std::uint8_t, 4>(data, 4));
  std::array<std::uint8_t, 32> key{};
  auto crypto = ManagementCrypto::with_prefixes(key, {1, 2, 3, 4}, {5, 6, 7, 8});
  if (!crypto) return 0;
  // Several bodies in a row exercise the replay rule.
  std::size_t offset = 0;
  while (offset < size) {
    std::size_t n = std::min<std::size_t>(data[offset], size - offset - 1);
    auto body = std::span<const std::uint8_t>(data + offset + 1, n);
    (void)management_decode_frame_body(*crypto, body);
    offset += n + 1;
  }
  return 0;
}
