#pragma once
// Key agreement of a management exchange: X25519 between the client's ephemeral secret and
// the Broker's key, then HKDF-SHA-256 over the salt and the challenge.
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/error.hpp"
#include "core/crypto/secret.hpp"

namespace zorv {

// Bytes 0-31: AES-256-GCM key; 32-35: client-to-Broker nonce prefix; 36-39: Broker-to-client.
using ManagementMaterial = Secret<40>;

// Derives the 40 bytes of session material. `broker_public_key` and `salt` are base64url texts
// (strict); `challenge` is the challenge string exactly as the Broker sent it. The Broker side
// derives the same bytes from its own secret and the client's public key.
// Errors: "decode management Broker public key" (cause: decoder error), "management Broker
// public key must be 32 bytes", "decode management salt" (cause), "management salt must be
// 32 bytes", and "derive management session key" (cause: the primitive's error) for failures
// of the key agreement or the expansion.
Result<ManagementMaterial> management_session_material(std::span<const std::uint8_t, 32> own_secret,
                                                       std::string_view broker_public_key, std::string_view salt,
                                                       std::string_view challenge);

}  // namespace zorv
