/*
 * Encrypts outgoing and decrypts incoming frame bodies for one connection, with one key for both
 * directions. Each direction has its own nonce prefix and its own counter, so the two sides never
 * combine the key with the same nonce as long as their prefixes differ. Client and Broker are
 * built from the same material with the prefixes exchanged. Sealing advances the send counter, and
 * opening advances the receive counter only after the tag has been verified.
 */
#include "core/management/management_crypto.hpp"
#include "core/base/bytes.hpp"

#include <openssl/crypto.h>

#include <limits>

namespace zorv {

namespace {
// The material must hold four bytes from offset on; the callers pass 32 and 36, just behind the
// 32-byte key.
ManagementCrypto::Prefix prefix_at(const ManagementMaterial& material, std::size_t offset) {
  ManagementCrypto::Prefix p{};
  std::copy_n(material.data() + offset, 4, p.begin());
  return p;
}
}  // namespace

ManagementCrypto::ManagementCrypto(crypto::Aes256Gcm cipher, Prefix send_prefix, Prefix receive_prefix)
    : cipher_(std::move(cipher)), send_prefix_(send_prefix), receive_prefix_(receive_prefix) {}

// Moving an array copies its bytes, so a moved-from object still holds the prefixes and wipes them
// here too.
ManagementCrypto::~ManagementCrypto() {
  OPENSSL_cleanse(send_prefix_.data(), send_prefix_.size());
  OPENSSL_cleanse(receive_prefix_.data(), receive_prefix_.size());
}

Result<ManagementCrypto> ManagementCrypto::with_prefixes(std::span<const std::uint8_t, 32> key, Prefix send_prefix,
                                                         Prefix receive_prefix) {
  auto cipher = crypto::Aes256Gcm::create(key);
  if (!cipher) return fail(std::move(cipher).error());
  return ManagementCrypto(std::move(*cipher), send_prefix, receive_prefix);
}

Result<ManagementCrypto> ManagementCrypto::for_client(const ManagementMaterial& material) {
  return with_prefixes(std::span<const std::uint8_t, 32>(material.data(), 32), prefix_at(material, 32),
                       prefix_at(material, 36));
}

Result<ManagementCrypto> ManagementCrypto::for_broker(const ManagementMaterial& material) {
  // The Broker sends with bytes 36-39, which are the client's receive prefix. Using the same order
  // on both sides would make every frame fail to open.
  return with_prefixes(std::span<const std::uint8_t, 32>(material.data(), 32), prefix_at(material, 36),
                       prefix_at(material, 32));
}

Result<std::vector<std::uint8_t>> ManagementCrypto::seal(std::span<const std::uint8_t> plaintext) {
  // The largest number is never used, because incrementing past it would wrap to 0 and start
  // repeating nonces under the same key.
  if (send_sequence_ == std::numeric_limits<std::uint64_t>::max()) return fail("management sequence exhausted");
  const std::uint64_t seq = send_sequence_++;

  // For 10 bytes of plaintext the body has 34: the sequence in 0-7, the ciphertext in 8-17 and the
  // tag in 18-33. The text is copied in first and encrypted in place.
  std::vector<std::uint8_t> body(kOverhead + plaintext.size());
  put_be<std::uint64_t>(body.data(), seq);
  std::copy(plaintext.begin(), plaintext.end(), body.begin() + 8);
  const auto nonce = crypto::gcm_nonce(send_prefix_, seq);
  auto payload = std::span(body).subspan(8, plaintext.size());
  auto tag = std::span(body).subspan(8 + plaintext.size()).first<16>();
  auto sealed = cipher_.seal(nonce, std::span(body).first(8), payload, tag);
  if (!sealed) {
    // After a failure the body may still hold readable plaintext, so it is wiped before it is
    // freed.
    OPENSSL_cleanse(body.data(), body.size());
    return fail("encrypt management frame");
  }
  return body;
}

Result<std::vector<std::uint8_t>> ManagementCrypto::open(std::span<const std::uint8_t> body) {
  // This also keeps the subtraction below from wrapping. A body of exactly 24 bytes is valid and
  // carries an empty plaintext.
  if (body.size() < kOverhead) return fail("management frame is too short");
  const auto seq = get_be<std::uint64_t>(body.data());
  // Gaps are allowed but going back is not: after 5, number 9 is accepted and 6 is then refused.
  // The counter starts at 0, so a frame numbered 0 is refused as well.
  if (seq <= last_received_sequence_) return fail("management frame was replayed or reordered");

  const auto nonce = crypto::gcm_nonce(receive_prefix_, seq);
  const std::size_t n = body.size() - kOverhead;
  std::vector<std::uint8_t> plaintext(body.begin() + 8, body.begin() + 8 + static_cast<std::ptrdiff_t>(n));
  auto tag = body.subspan(8 + n).first<16>();
  auto opened = cipher_.open(nonce, body.first(8), plaintext, tag);
  if (!opened) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return fail("decrypt management frame");
  }
  // The counter moves only now, so a damaged frame with a high number does not cause the genuine
  // frames after it to be refused.
  last_received_sequence_ = seq;
  return plaintext;
}

}  // namespace zorv
