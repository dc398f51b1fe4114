#pragma once
// The Broker's half of record protection: its static X25519 keys and its side of the AES-only
// key agreement. The session material it hands out in KEY records is zorv::SessionMaterial.
#include <array>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_args.hpp"
#include "core/crypto/secret.hpp"
#include "core/protocol/key_material.hpp"

namespace zorv::devbroker {

// A static X25519 key pair; the public half as base64url text (43 characters).
struct StaticKey {
  Secret<32> secret;
  std::string public_text;
};

StaticKey generate_static_key();
// From the base64url text of a private key. Error: "invalid X25519 private key".
Result<StaticKey> static_key_from_text(std::string_view text);

// Reads the base64url private key kept in `path`, or creates the file (mode 0600) with a
// fresh key when it does not exist. `created` tells which happened.
// Errors: "read AES-only key file", "write AES-only key file" (cause: the system's text),
// "invalid X25519 private key".
Result<StaticKey> load_or_create_key_file(const std::string& path, bool& created);

// The Broker's half of the AES-only key agreement (see zorv::aes_only_session_key), from the
// texts of the KEY_REQUEST header.
// Error: "invalid AES-only key-agreement data" (texts not base64url of 32 bytes), or
// "derive AES-only session key".
Result<Secret<32>> aes_only_session_key(const StaticKey& broker, std::string_view client_public_key,
                                        std::string_view client_salt);

// A fresh UDP association token (random, 32 characters).
std::string new_association_token();

}  // namespace zorv::devbroker
