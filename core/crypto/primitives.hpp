#pragma once
// Thin wrappers over the OpenSSL EVP API for the primitives the protocol uses. Only calls
// that AWS-LC shares with OpenSSL 3 are used (EVP_PKEY X25519/Ed25519/HKDF, EVP_CIPHER_CTX).
// Every function checks every return value; nothing leaks on any path.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/crypto/secret.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace zorv::crypto {

using zorv::Bytes;
using Key32 = std::array<std::uint8_t, 32>;

// SHA-256, one shot and incremental.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  std::array<std::uint8_t, 32> finish();

 private:
  EVP_MD_CTX* ctx_;
};

// X25519 with raw 32-byte keys.
Result<Key32> x25519_public_key(std::span<const std::uint8_t, 32> private_key);
Result<Secret<32>> x25519_shared_secret(std::span<const std::uint8_t, 32> private_key,
                                        std::span<const std::uint8_t, 32> peer_public_key);

// HKDF-SHA-256 (RFC 5869). An empty salt is allowed.
Result<Secret<32>> hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
Status hkdf_expand(std::span<const std::uint8_t, 32> prk, std::span<const std::uint8_t> info,
                   std::span<std::uint8_t> out);

// The 12-byte AES-GCM nonce of a sealed record or frame: the direction's 4-byte prefix, then
// the sequence number, big-endian.
inline std::array<std::uint8_t, 12> gcm_nonce(std::span<const std::uint8_t, 4> prefix, std::uint64_t sequence) {
  std::array<std::uint8_t, 12> nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  put_be<std::uint64_t>(nonce.data() + 4, sequence);
  return nonce;
}

// AES-256-GCM with 12-byte nonces and detached 16-byte tags. The key schedule is set up
// once; seal and open work in place.
class Aes256Gcm {
 public:
  static Result<Aes256Gcm> create(std::span<const std::uint8_t, 32> key);
  Aes256Gcm(Aes256Gcm&&) noexcept;
  Aes256Gcm& operator=(Aes256Gcm&&) noexcept;
  ~Aes256Gcm();

  Status seal(std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
              std::span<std::uint8_t> in_out, std::span<std::uint8_t, 16> tag_out);
  // Fails (without detail) when the tag does not verify; `in_out` is then unspecified.
  Status open(std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
              std::span<std::uint8_t> in_out, std::span<const std::uint8_t, 16> tag);

 private:
  Aes256Gcm() = default;
  EVP_CIPHER_CTX* encrypt_ = nullptr;
  EVP_CIPHER_CTX* decrypt_ = nullptr;
};

// Ed25519 signing keys, read from an unencrypted PKCS#8 PEM ("PRIVATE KEY").
class Ed25519PrivateKey {
 public:
  static Result<Ed25519PrivateKey> from_pem(std::string_view pem);
  static Result<Ed25519PrivateKey> from_seed(std::span<const std::uint8_t, 32> seed);
  static Result<Ed25519PrivateKey> generate();
  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
  ~Ed25519PrivateKey();

  Result<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t> message) const;
  Result<Key32> public_key() const;
  // PKCS#8 PEM text of this key.
  Result<std::string> to_pem() const;

 private:
  Ed25519PrivateKey() = default;
  EVP_PKEY* key_ = nullptr;
};

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature);

}  // namespace zorv::crypto
