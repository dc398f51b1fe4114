#pragma once
// Session key material read from a KEY header, and the client half of the AES-only
// X25519 key agreement.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/crypto/secret.hpp"
#include "core/protocol/session_crypto.hpp"

namespace zorv {

// Which end of a session a party is: each sends with its own prefixes and receives with the
// other's.
enum class Role { client, broker };

inline constexpr std::string_view kAesOnlyMode = "x25519-hkdf-sha256";

// The AES-only session key, the same computation on both ends:
// HKDF-SHA-256(salt = client salt, ikm = X25519(own private key, peer public key),
// info = "ZORV/1 AES-only session key", 32 bytes).
// Errors: those of the X25519 agreement (a low-order peer key), "derive ZORV AES-only key".
Result<Secret<32>> aes_only_session_key(std::span<const std::uint8_t, 32> own_private_key,
                                        std::span<const std::uint8_t, 32> peer_public_key,
                                        std::span<const std::uint8_t> client_salt);

// The key material of one protected session: the key, four pairwise distinct nonce prefixes
// (one per direction and channel) and the UDP association token. The Broker issues it in its
// KEY record; the client reads it from there.
struct SessionMaterial {
  Secret<32> key;
  NoncePrefix client_prefix{};
  NoncePrefix server_prefix{};
  NoncePrefix udp_client_prefix{};
  NoncePrefix udp_server_prefix{};
  std::string udp_association_token;

  SessionMaterial() = default;
  SessionMaterial(const SessionMaterial&) = default;
  SessionMaterial(SessionMaterial&&) = default;
  SessionMaterial& operator=(const SessionMaterial&) = default;
  SessionMaterial& operator=(SessionMaterial&&) = default;
  ~SessionMaterial();  // wipes the prefixes too

  // Fresh material for `key` with random, pairwise distinct prefixes (the Broker's side).
  static SessionMaterial issue(std::span<const std::uint8_t, 32> key, std::string udp_association_token);
  // Errors: the Base64 decoder's message, "invalid ZORV KEY <name>" (also when the prefix
  // <name> repeats an earlier one of the four), "missing UDP association token".
  static Result<SessionMaterial> from_key_header(const nlohmann::json& header, std::span<const std::uint8_t, 32> key);
  // Errors: the Base64 decoder's message, "invalid ZORV KEY key".
  static Result<Secret<32>> tls_key_from_header(const nlohmann::json& header);
  // clientPrefix, serverPrefix, udpClientPrefix, udpServerPrefix, udpAssociationToken.
  void write_key_fields(nlohmann::json& header) const;

  // Protection of the stream (strictly increasing sequences) and of UDP (a replay window) as
  // `role` sees them. Each direction of a session gets its own instance, so that sending and
  // receiving never wait for each other.
  Result<SessionCrypto> stream_protection(Role role) const;
  Result<SessionCrypto> udp_protection(Role role) const;
};

class AesOnlyClientKeyAgreement {
 public:
  static AesOnlyClientKeyAgreement generate();
  // For tests: a fixed private key and salt.
  static Result<AesOnlyClientKeyAgreement> from_parts(std::span<const std::uint8_t, 32> private_key,
                                                      std::span<const std::uint8_t, 32> salt);

  const std::string& client_public_key() const { return client_public_key_; }
  const std::string& client_salt() const { return client_salt_; }

  // Consumes the agreement (the private key is erased whatever happens).
  // Errors: "broker did not return the AES-only key-agreement response",
  // "missing broker AES-only public key", "broker AES-only public key does not match the pinned key",
  // decoder errors, "invalid AES-only key-agreement data", "derive ZORV AES-only key".
  Result<Secret<32>> derive_session_key(const nlohmann::json& key_header, std::string_view pinned_key) &&;

 private:
  std::string client_public_key_;
  std::string client_salt_;
  Secret<32> private_key_;
};

}  // namespace zorv
