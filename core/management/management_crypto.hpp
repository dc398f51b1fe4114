#pragma once
// Protection state of one management connection: AES-256-GCM frames numbered from 1, one
// nonce prefix per direction, and strictly increasing sequence numbers from the peer.
//
// Frame body: sequence (8 bytes, big-endian) | ciphertext | tag (16 bytes). The nonce is the
// sender's 4-byte prefix followed by the 8 sequence bytes; the associated data is those 8 bytes.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "core/crypto/primitives.hpp"
#include "core/management/session_material.hpp"

namespace zorv {

class ManagementCrypto {
 public:
  using Prefix = std::array<std::uint8_t, 4>;
  static constexpr std::size_t kOverhead = 24;  // sequence + tag

  // The client's side: sends with bytes 32-35, receives with bytes 36-39.
  static Result<ManagementCrypto> for_client(const ManagementMaterial& material);
  // The Broker's side of the same material: the two prefixes swapped.
  static Result<ManagementCrypto> for_broker(const ManagementMaterial& material);
  // Explicit roles. Fails only when the crypto library fails.
  static Result<ManagementCrypto> with_prefixes(std::span<const std::uint8_t, 32> key, Prefix send_prefix,
                                                Prefix receive_prefix);

  ManagementCrypto(ManagementCrypto&&) noexcept = default;
  ManagementCrypto& operator=(ManagementCrypto&&) noexcept = default;
  ~ManagementCrypto();

  // Seals `plaintext` into a frame body 24 bytes longer. The sequence number is used up
  // before encrypting, so a failed encryption never reuses it.
  // Errors: "management sequence exhausted" (state unchanged), "encrypt management frame".
  Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> plaintext);

  // Opens a frame body from the peer. The state only changes on success.
  // Errors: "management frame is too short", "management frame was replayed or reordered",
  // "decrypt management frame".
  Result<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> body);

  std::uint64_t send_sequence() const { return send_sequence_; }
  std::uint64_t last_received_sequence() const { return last_received_sequence_; }

 private:
  ManagementCrypto(crypto::Aes256Gcm cipher, Prefix send_prefix, Prefix receive_prefix);

  crypto::Aes256Gcm cipher_;
  std::uint64_t send_sequence_ = 1;
  std::uint64_t last_received_sequence_ = 0;
  Prefix send_prefix_{};
  Prefix receive_prefix_{};
};

}  // namespace zorv
