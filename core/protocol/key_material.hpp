#pragma once
// Session key material read from a KEY header, and the client half of the AES-only
// X25519 key agreement.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/error.hpp"
#include "core/crypto/secret.hpp"
#include "core/protocol/session_crypto.hpp"

namespace zorv {

struct SessionMaterial {
  Secret<32> key;
  NoncePrefix client_prefix{};
  NoncePrefix server_prefix{};
  NoncePrefix udp_client_prefix{};
  NoncePrefix udp_server_prefix{};
  std::string udp_association_token;

  ~SessionMaterial();  // wipes the prefixes too

  // Errors: the Base64 decoder's message, "invalid ZORV KEY <name>" (also when the prefix
  // <name> repeats an earlier one of the four), "missing UDP association token".
  static Result<SessionMaterial> from_key_header(const nlohmann::json& header, std::span<const std::uint8_t, 32> key);
  // Errors: the Base64 decoder's message, "invalid ZORV KEY key".
  static Result<Secret<32>> tls_key_from_header(const nlohmann::json& header);

  // Protection for the stream (window off) and for UDP (window on), from the client's side.
  Result<SessionCrypto> stream_send() const;
  Result<SessionCrypto> stream_receive() const;
  Result<SessionCrypto> udp_send() const;
  Result<SessionCrypto> udp_receive() const;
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
