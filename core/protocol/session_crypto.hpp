#pragma once
// Record protection state of one direction of one channel: AES-256-GCM with a 4-byte nonce
// prefix and a 64-bit sequence number, and the replay rule of its kind (strictly increasing
// sequences on a stream, a 64-wide window for datagrams, kept as a bitmap).
#include <array>
#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "core/base/error.hpp"
#include "core/crypto/primitives.hpp"

namespace zorv {

using NoncePrefix = std::array<std::uint8_t, 4>;

class SessionCrypto {
 public:
  // Cannot fail for a 32-byte key on a working crypto library; a library failure is an error.
  static Result<SessionCrypto> create(std::span<const std::uint8_t, 32> key, NoncePrefix send_prefix,
                                      NoncePrefix receive_prefix, bool window_mode);
  SessionCrypto(SessionCrypto&&) noexcept;
  SessionCrypto& operator=(SessionCrypto&&) noexcept;
  ~SessionCrypto();

  // The sequence number the next protected record will carry (written as `seq` beforehand).
  std::uint64_t next_send_sequence() const { return next_send_; }

  // Sending step: encrypts `in_out` in place with the nonce (send prefix, next sequence) and
  // `aad` (fixed prefix followed by the header text), writes the tag and consumes the number.
  // Errors: "ZORV send sequence overflow" (state unchanged), "ZORV encryption failed"
  // (the number stays consumed).
  Status seal(std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out, std::span<std::uint8_t, 16> tag);

  // Receiving step: checks the header's `seq` by the replay rule (bookkeeping happens
  // before the tag check), then decrypts `in_out` in place.
  // Errors: "invalid ZORV sequence", "ZORV replayed sequence", "ZORV decryption failed".
  Status open(std::span<const std::uint8_t> aad, const nlohmann::json& header, std::span<std::uint8_t> in_out,
                 std::span<const std::uint8_t, 16> tag);
  // The same with the header's `seq` member already read: its value when it is a non-negative
  // integer that fits in 64 bits, otherwise nullopt.
  Status open(std::span<const std::uint8_t> aad, std::optional<std::uint64_t> seq_member,
              std::span<std::uint8_t> in_out, std::span<const std::uint8_t, 16> tag);

  bool window_mode() const { return window_mode_; }
  std::uint64_t highest_received() const { return highest_received_; }
  // How many numbers of the window have been seen.
  std::size_t seen_count() const { return static_cast<std::size_t>(std::popcount(seen_)); }

 private:
  friend struct SessionCryptoTestAccess;  // lets unit tests reach the end of the sequence space

  SessionCrypto(crypto::Aes256Gcm cipher, NoncePrefix send, NoncePrefix receive, bool window_mode);
  void wipe();

  crypto::Aes256Gcm cipher_;
  std::uint64_t next_send_ = 1;
  std::uint64_t highest_received_ = 0;
  std::uint64_t seen_ = 0;  // bit k: highest_received_ - k was seen (window mode)
  NoncePrefix send_prefix_{};
  NoncePrefix receive_prefix_{};
  bool window_mode_ = false;
};

}  // namespace zorv
