#include "core/management/frame.hpp"

#include <openssl/crypto.h>

#include <limits>
#include <string>
#include <string_view>

#include "core/management/json_fields.hpp"

namespace zorv {

Result<std::uint32_t> management_frame_length(std::span<const std::uint8_t, 4> prefix, std::uint32_t limit) {
  const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  if (length > limit) return fail("management frame exceeds the client limit");
  return length;
}

Result<std::vector<std::uint8_t>> management_encode_frame(ManagementCrypto& crypto, const json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  auto body = crypto.encrypt(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!body) return fail(std::move(body).error());
  if (body->size() > std::numeric_limits<std::uint32_t>::max()) return fail("management frame is too large");

  const auto length = static_cast<std::uint32_t>(body->size());
  std::vector<std::uint8_t> frame;
  frame.reserve(4 + body->size());
  frame.push_back(static_cast<std::uint8_t>(length >> 24));
  frame.push_back(static_cast<std::uint8_t>(length >> 16));
  frame.push_back(static_cast<std::uint8_t>(length >> 8));
  frame.push_back(static_cast<std::uint8_t>(length));
  frame.insert(frame.end(), body->begin(), body->end());
  return frame;
}

Result<json> management_decode_frame_body(ManagementCrypto& crypto, std::span<const std::uint8_t> body) {
  auto plaintext = crypto.decrypt(body);
  if (!plaintext) return fail(std::move(plaintext).error());
  auto value = parse_json_text(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  OPENSSL_cleanse(plaintext->data(), plaintext->size());
  return value;
}

}  // namespace zorv
