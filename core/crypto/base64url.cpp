/*
 * Converts bytes to unpadded URL-safe Base64 and back. Encoding turns each 3 bytes into 4
 * characters and ends with a shorter group for 1 or 2 remaining bytes; decoding collects 6 bits
 * per character and emits a byte whenever 8 are ready. Both directions use the same alphabet, the
 * decoder through a reverse table built at compile time.
 */
#include "core/crypto/base64url.hpp"

#include <array>

namespace zorv {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Characters outside the alphabet map to -1, so the decoder needs one lookup and a sign test per
// character.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();
}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> in) {
  // Sized once and written through a pointer: appending a character at a time cost more than
  // the encoding itself (every message's payload goes through here).
  const std::size_t whole = in.size() / 3;
  const std::size_t rest = in.size() % 3;
  // A remainder of 1 byte needs 2 characters and 2 bytes need 3. For 5 bytes, whole is 1 and rest
  // is 2, so the size is 4 + 3 = 7.
  std::string out(whole * 4 + (rest == 0 ? 0 : rest + 1), '\0');
  char* o = out.data();
  const std::uint8_t* p = in.data();
  for (std::size_t n = 0; n < whole; ++n, p += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{p[0]} << 16;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8);
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // One character left over after the groups of four holds only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("invalid base64url length");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::int8_t v = kTable[c];
    if (v < 0) {
      if (c == '=') return fail("invalid base64url: padding is not allowed");
      return fail("invalid base64url character at offset " + std::to_string(i));
    }
    // Old bits are never cleared; they shift out of the unsigned value, and the mask below hides
    // the rest. For "TWE" the values are 19, 22 and 4: after W, acc is 1238 with 12 bits, and 1238
    // >> 4 gives 77; after E, 79236 >> 2 masked gives 97, leaving 2 zero bits.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, otherwise two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("invalid base64url: non-zero trailing bits");
  return out;
}

}  // namespace zorv
