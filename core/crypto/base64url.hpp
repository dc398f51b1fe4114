#pragma once
// URL-safe Base64 without padding (RFC 4648 section 5). The decoder is strict: it rejects
// "=", "+", "/", any other character, impossible lengths and non-canonical trailing bits.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace zorv {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace zorv
