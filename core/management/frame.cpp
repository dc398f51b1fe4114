/*
 * Converts between JSON values and length-prefixed encrypted frames in memory. Encoding
 * serialises, seals and then prefixes the sealed size; decoding takes a body whose prefix has
 * already been read, opens it and parses the text. Both change the sequence state in the
 * ManagementCrypto they are given, so frames must be sent in the order they are encoded and
 * decoded in the order they arrive.
 */
#include "core/management/frame.hpp"
#include "core/base/bytes.hpp"

#include <openssl/crypto.h>

#include <limits>
#include <string>
#include <string_view>

#include "core/management/required_string.hpp"

namespace zorv {

Result<std::uint32_t> management_frame_length(std::span<const std::uint8_t, 4> prefix, std::uint32_t limit) {
  const auto length = get_be<std::uint32_t>(prefix.data());
  if (length > limit) return fail("management frame exceeds the client limit");
  return length;
}

Result<std::vector<std::uint8_t>> management_encode_frame(ManagementCrypto& crypto, const json& value) {
  std::string text;
  // Serialising comes before sealing, so a value that cannot be written uses up no sequence
  // number.
  try {
    text = value.dump();
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  auto body = crypto.seal(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!body) return fail(std::move(body).error());
  // This must precede the cast below, which would silently cut a larger size down to 32 bits.
  if (body->size() > std::numeric_limits<std::uint32_t>::max()) return fail("management frame is too large");

  const auto length = static_cast<std::uint32_t>(body->size());
  // The first four bytes are the slot for the length. A 10-byte text gives a 34-byte body, so the
  // prefix holds 34 and the frame has 38 bytes.
  std::vector<std::uint8_t> frame(4);
  frame.reserve(4 + body->size());
  put_be<std::uint32_t>(frame.data(), length);
  frame.insert(frame.end(), body->begin(), body->end());
  return frame;
}

Result<json> management_decode_frame_body(ManagementCrypto& crypto, std::span<const std::uint8_t> body) {
  auto plaintext = crypto.open(body);
  if (!plaintext) return fail(std::move(plaintext).error());
  auto value = parse_json_text(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  // Wiping waits until parsing is done, since the parser reads these bytes in place, and it
  // happens whether or not parsing succeeded.
  OPENSSL_cleanse(plaintext->data(), plaintext->size());
  return value;
}

}  // namespace zorv
