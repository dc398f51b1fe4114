#pragma once
// The Broker's half of record protection: its static X25519 keys, the AES-only key agreement
// and the session material it hands out in KEY records.
#include <array>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_args.hpp"
#include "core/crypto/secret.hpp"
#include "core/protocol/session_crypto.hpp"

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

inline constexpr std::string_view kAesOnlyMode = "x25519-hkdf-sha256";

// session key = HKDF-SHA-256(salt = client salt bytes, ikm = X25519(static secret, client
// public key), info = "ZORV/1 AES-only session key", 32 bytes).
// Error: "invalid AES-only key-agreement data" (texts not base64url of 32 bytes), or
// "derive AES-only session key".
Result<Secret<32>> aes_only_session_key(const StaticKey& broker, std::string_view client_public_key,
                                        std::string_view client_salt);

// Key material of one protected session: the key, four distinct nonce prefixes and the UDP
// association token.
struct IssuedMaterial {
  Secret<32> key;
  NoncePrefix client_prefix{};
  NoncePrefix server_prefix{};
  NoncePrefix udp_client_prefix{};
  NoncePrefix udp_server_prefix{};
  std::string udp_association_token;

  // The Broker's side: sends with the server prefix, receives with the client prefix.
  Result<SessionCrypto> stream_protection() const;
  Result<SessionCrypto> udp_protection() const;
  // clientPrefix, serverPrefix, udpClientPrefix, udpServerPrefix, udpAssociationToken.
  void write_key_fields(json& header) const;
};

// Fresh material for `key`. The four prefixes differ from each other, so no two directions
// ever share a nonce under the one key.
IssuedMaterial issue_material(std::span<const std::uint8_t, 32> key);

// A fresh UDP association token (random, 32 characters).
std::string new_association_token();

}  // namespace zorv::devbroker
