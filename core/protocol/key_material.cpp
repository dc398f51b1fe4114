/*
 * Turns a session key and a KEY header into the ciphers of a session, and computes that key when
 * it is agreed by X25519 instead of being carried in the header. On the issuing side, issue draws
 * the nonce prefixes and write_key_fields puts them into the header. On the reading side, the
 * 32-byte key comes from tls_key_from_header or derive_session_key and goes with the header into
 * from_key_header. Either side then gets its ciphers from stream_protection and udp_protection,
 * which share one key and differ in their prefixes.
 */
#include "core/protocol/key_material.hpp"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>

#include "core/base/json_fields.hpp"
#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/random.hpp"

namespace zorv {

namespace {

// Both ends must feed these same 27 bytes into the derivation. A change on one end alone gives the
// two ends different keys, with no error at this point.
constexpr std::string_view kAesOnlyInfo = "ZORV/1 AES-only session key";

// A missing or non-string member reads as the empty text, which then fails the length check.
std::string_view text_member(const nlohmann::json& header, const char* key) {
  // The result is a view into the string held by the header, so it is valid only while the header
  // lives unchanged. decode_fixed uses it up within one expression.
  const nlohmann::json* value = json_member(header, key);
  if (value == nullptr || !value->is_string()) return {};
  return value->get_ref<const std::string&>();
}

// Serves both a wrong length and a repeated prefix, so the text is the same for either, for
// example "invalid ZORV KEY clientPrefix".
Error invalid_key(std::string_view name) {
  std::string message = "invalid ZORV KEY ";
  message += name;
  return Error(std::move(message));
}

// Accepts exactly N decoded bytes: with N = 4, a text that decodes to 3 or 5 bytes is refused.
// Text that cannot be decoded at all keeps the decoder's own error, without the member's name.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_fixed(const nlohmann::json& header, const char* key) {
  auto bytes = base64url_decode(text_member(header, key));
  if (!bytes) return fail(std::move(bytes).error());
  if (bytes->size() != N) {
    // Bytes of the wrong length may still be part of a secret, so they are wiped before the vector
    // frees them. A plain memset could be dropped by the compiler here, because nothing reads the
    // memory afterwards.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return fail(invalid_key(key));
  }
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return out;
}

}  // namespace

// --- SessionMaterial --------------------------------------------------------------------

SessionMaterial::~SessionMaterial() {
  // Moving an array copies it, so a moved-from object still holds its prefixes until this runs. It
  // also covers the half-filled object that from_key_header drops when a later member fails.
  OPENSSL_cleanse(client_prefix.data(), client_prefix.size());
  OPENSSL_cleanse(server_prefix.data(), server_prefix.size());
  OPENSSL_cleanse(udp_client_prefix.data(), udp_client_prefix.size());
  OPENSSL_cleanse(udp_server_prefix.data(), udp_server_prefix.size());
  OPENSSL_cleanse(udp_association_token.data(), udp_association_token.size());
}

Result<SessionMaterial> SessionMaterial::from_key_header(const nlohmann::json& header,
                                                         std::span<const std::uint8_t, 32> key) {
  SessionMaterial material;
  struct Field {
    const char* name;
    NoncePrefix* target;
  };
  // The order of this table decides which member an error names. If clientPrefix and
  // udpServerPrefix are equal, the message names udpServerPrefix, because each entry is compared
  // only with those before it.
  const Field fields[] = {
      {"clientPrefix", &material.client_prefix},
      {"serverPrefix", &material.server_prefix},
      {"udpClientPrefix", &material.udp_client_prefix},
      {"udpServerPrefix", &material.udp_server_prefix},
  };
  // Each prefix is compared as soon as it is decoded, which makes 0 + 1 + 2 + 3 = 6 comparisons
  // and covers every pair of the four.
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    auto prefix = decode_fixed<4>(header, fields[i].name);
    if (!prefix) return fail(std::move(prefix).error());
    *fields[i].target = *prefix;
    // Two directions sharing a prefix would seal two records under one key and nonce, which
    // gives away the authentication key. No honest Broker sends that, and nothing in this
    // header is authenticated, so it is refused before anything is protected with it.
    for (std::size_t k = 0; k < i; ++k) {
      if (*fields[k].target == *fields[i].target) return fail(invalid_key(fields[i].name));
    }
  }
  const nlohmann::json* token = json_member(header, "udpAssociationToken");
  if (token == nullptr || !token->is_string()) return fail("missing UDP association token");
  material.udp_association_token = token->get<std::string>();
  // The key comes from the caller and not from this header, so the function works the same for a
  // key sent in the header and for an agreed one.
  material.key = Secret<32>(key);
  return material;
}

Result<Secret<32>> SessionMaterial::tls_key_from_header(const nlohmann::json& header) {
  auto key = decode_fixed<32>(header, "key");
  if (!key) return fail(std::move(key).error());
  // The key is copied into the Secret first; only then can the plain array it was decoded into be
  // wiped.
  Secret<32> out{std::span<const std::uint8_t, 32>(*key)};
  OPENSSL_cleanse(key->data(), key->size());
  return out;
}

// The party's own prefix goes first and the other party's second, so the two roles pass the same
// pair in opposite order. If both ends passed the same order, neither could open what the other
// seals.
Result<SessionCrypto> SessionMaterial::stream_protection(Role role) const {
  return role == Role::client ? SessionCrypto::create(key.span(), client_prefix, server_prefix, false)
                              : SessionCrypto::create(key.span(), server_prefix, client_prefix, false);
}

// The same swap with the UDP prefixes, and true selects the replay window. The key is the one the
// stream uses, so only the different prefixes keep the nonces of the two channels apart.
Result<SessionCrypto> SessionMaterial::udp_protection(Role role) const {
  return role == Role::client ? SessionCrypto::create(key.span(), udp_client_prefix, udp_server_prefix, true)
                              : SessionCrypto::create(key.span(), udp_server_prefix, udp_client_prefix, true);
}

SessionMaterial SessionMaterial::issue(std::span<const std::uint8_t, 32> key, std::string udp_association_token) {
  SessionMaterial m;
  m.key = Secret<32>(key);
  // The arrays are filled through pointers into m, so m must stay in place until the loop ends.
  NoncePrefix* prefixes[] = {&m.client_prefix, &m.server_prefix, &m.udp_client_prefix, &m.udp_server_prefix};
  for (std::size_t i = 0; i < std::size(prefixes); ++i) {
    bool distinct = false;
    // Draws again until the prefix differs from all earlier ones. The first has nothing to differ
    // from and passes at once; the fourth must avoid three values out of 2^32, so a second draw is
    // very rare.
    while (!distinct) {
      random_bytes(*prefixes[i]);
      distinct = true;
      for (std::size_t j = 0; j < i; ++j) distinct = distinct && *prefixes[j] != *prefixes[i];
    }
  }
  m.udp_association_token = std::move(udp_association_token);
  return m;
}

// The session key itself is not written here; tls_key_from_header looks for it in a separate
// member, "key". A null header becomes an object through the first assignment.
void SessionMaterial::write_key_fields(nlohmann::json& header) const {
  header["clientPrefix"] = base64url_encode(client_prefix);
  header["serverPrefix"] = base64url_encode(server_prefix);
  header["udpClientPrefix"] = base64url_encode(udp_client_prefix);
  header["udpServerPrefix"] = base64url_encode(udp_server_prefix);
  header["udpAssociationToken"] = udp_association_token;
}

// --- the AES-only key agreement ----------------------------------------------------------

Result<Secret<32>> aes_only_session_key(std::span<const std::uint8_t, 32> own_private_key,
                                        std::span<const std::uint8_t, 32> peer_public_key,
                                        std::span<const std::uint8_t> client_salt) {
  // X25519 gives both ends the same shared secret, each from its own private key and the other's
  // public key. It is not used as a key directly but goes through HKDF, which also mixes in the
  // client's salt.
  auto shared = crypto::x25519_shared_secret(own_private_key, peer_public_key);
  if (!shared) return fail(std::move(shared).error());
  auto prk = crypto::hkdf_extract(client_salt, shared->span());
  if (!prk) return fail("derive ZORV AES-only key");
  Secret<32> session_key;
  // The span takes its length from the string_view, so the terminating zero of the literal is not
  // part of the info.
  auto info = std::span(reinterpret_cast<const std::uint8_t*>(kAesOnlyInfo.data()), kAesOnlyInfo.size());
  if (!crypto::hkdf_expand(prk->span(), info, session_key.span())) return fail("derive ZORV AES-only key");
  return session_key;
}

// --- AesOnlyClientKeyAgreement ----------------------------------------------------------

AesOnlyClientKeyAgreement AesOnlyClientKeyAgreement::generate() {
  Secret<32> private_key;
  std::array<std::uint8_t, 32> salt;
  random_bytes(private_key.span());
  random_bytes(salt);
  // Goes through from_parts, so random and fixed inputs are prepared by the same code.
  auto agreement = from_parts(private_key.span(), salt);
  // Only a broken crypto library can fail on a random 32-byte X25519 key.
  if (!agreement) {
    std::fputs("zorv: X25519 key generation failed\n", stderr);
    std::abort();
  }
  return std::move(*agreement);
}

Result<AesOnlyClientKeyAgreement> AesOnlyClientKeyAgreement::from_parts(std::span<const std::uint8_t, 32> private_key,
                                                                        std::span<const std::uint8_t, 32> salt) {
  auto public_key = crypto::x25519_public_key(private_key);
  if (!public_key) return fail(std::move(public_key).error());
  AesOnlyClientKeyAgreement agreement;
  // Public key and salt are kept only as Base64 text, which is why derive_session_key has to
  // decode the salt again.
  agreement.client_public_key_ = base64url_encode(*public_key);
  agreement.client_salt_ = base64url_encode(salt);
  agreement.private_key_ = Secret<32>(private_key);
  return agreement;
}

Result<Secret<32>> AesOnlyClientKeyAgreement::derive_session_key(const nlohmann::json& key_header,
                                                                  std::string_view pinned_key) && {
  // The agreement is single-use: take the private key out now so that it is erased on every path.
  Secret<32> private_key = private_key_;
  private_key_ = Secret<32>();

  const nlohmann::json* mode = json_member(key_header, "mode");
  if (mode == nullptr || !mode->is_string() || mode->get_ref<const std::string&>() != kAesOnlyMode) {
    return fail("broker did not return the AES-only key-agreement response");
  }
  const nlohmann::json* broker_key = json_member(key_header, "brokerStaticPublicKey");
  if (broker_key == nullptr || !broker_key->is_string()) return fail("missing broker AES-only public key");
  // A reference into key_header, not a copy; it is used until the decoding below.
  const std::string& broker_text = broker_key->get_ref<const std::string&>();
  // The pin is a text: another spelling of the same key bytes does not match.
  if (broker_text != pinned_key) return fail("broker AES-only public key does not match the pinned key");

  auto broker_bytes = base64url_decode(broker_text);
  if (!broker_bytes) return fail(std::move(broker_bytes).error());
  auto salt = base64url_decode(client_salt_);
  if (!salt) return fail(std::move(salt).error());
  // This must come before the call below: making a fixed 32-byte span from a vector of another
  // size is undefined behaviour.
  if (broker_bytes->size() != 32 || salt->size() != 32) return fail("invalid AES-only key-agreement data");

  return aes_only_session_key(private_key.span(), std::span<const std::uint8_t, 32>(*broker_bytes), *salt);
}

}  // namespace zorv
