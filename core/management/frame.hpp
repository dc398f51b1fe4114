#pragma once
// The management frame codec, free of I/O: a 4-byte big-endian length L, then a frame body
// of L bytes as ManagementCrypto seals it, carrying one compact JSON value.
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_args.hpp"
#include "core/management/management_crypto.hpp"

namespace zorv {

// The largest body the client reads: a 1 MiB payload plus sequence and tag.
inline constexpr std::uint32_t kManagementFrameLimit = 1'048'600;

// L from a length prefix, checked against `limit` before anything else is read.
// Error: "management frame exceeds the client limit".
Result<std::uint32_t> management_frame_length(std::span<const std::uint8_t, 4> prefix,
                                              std::uint32_t limit = kManagementFrameLimit);

// A whole frame (length prefix and body) carrying `value` as compact JSON.
// Errors: those of ManagementCrypto::encrypt; the serialiser's error for text that is not UTF-8.
Result<std::vector<std::uint8_t>> management_encode_frame(ManagementCrypto& crypto, const json& value);

// Opens a frame body and parses its payload. The decrypted bytes are wiped afterwards.
// Errors: those of ManagementCrypto::decrypt; the JSON parser's error.
Result<json> management_decode_frame_body(ManagementCrypto& crypto, std::span<const std::uint8_t> body);

}  // namespace zorv
