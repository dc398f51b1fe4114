/*
 * Seals outgoing payloads and opens incoming ones, with a separate nonce prefix and sequence count
 * for each direction. Sending takes the next number and spends it; receiving checks the header's
 * number against the replay state before it decrypts. Moving an object hands over the cipher and
 * the counters and wipes the source, so one object alone carries the sequence on.
 */
#include "core/protocol/session_crypto.hpp"

#include <openssl/crypto.h>

#include <limits>
#include <optional>
#include <utility>

#include "core/base/json_fields.hpp"

namespace zorv {

namespace {

// Equals the bit width of seen_, which holds one bit per number in the window.
constexpr std::uint64_t kWindow = 64;



}  // namespace

Result<SessionCrypto> SessionCrypto::create(std::span<const std::uint8_t, 32> key, NoncePrefix send_prefix,
                                            NoncePrefix receive_prefix, bool window_mode) {
  auto cipher = crypto::Aes256Gcm::create(key);
  if (!cipher) return fail(std::move(cipher).error());
  return SessionCrypto(std::move(*cipher), send_prefix, receive_prefix, window_mode);
}

SessionCrypto::SessionCrypto(crypto::Aes256Gcm cipher, NoncePrefix send, NoncePrefix receive, bool window_mode)
    : cipher_(std::move(cipher)), send_prefix_(send), receive_prefix_(receive), window_mode_(window_mode) {}

SessionCrypto::SessionCrypto(SessionCrypto&& other) noexcept
    : cipher_(std::move(other.cipher_)),
      next_send_(other.next_send_),
      highest_received_(other.highest_received_),
      seen_(std::move(other.seen_)),
      send_prefix_(other.send_prefix_),
      receive_prefix_(other.receive_prefix_),
      window_mode_(other.window_mode_) {
  other.wipe();
}

SessionCrypto& SessionCrypto::operator=(SessionCrypto&& other) noexcept {
  if (this != &other) {
    // Without the self-assignment test, this wipe would destroy the state about to be copied.
    wipe();
    cipher_ = std::move(other.cipher_);
    next_send_ = other.next_send_;
    highest_received_ = other.highest_received_;
    seen_ = std::move(other.seen_);
    send_prefix_ = other.send_prefix_;
    receive_prefix_ = other.receive_prefix_;
    window_mode_ = other.window_mode_;
    other.wipe();
  }
  return *this;
}

SessionCrypto::~SessionCrypto() { wipe(); }

void SessionCrypto::wipe() {
  // OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
  OPENSSL_cleanse(send_prefix_.data(), send_prefix_.size());
  OPENSSL_cleanse(receive_prefix_.data(), receive_prefix_.size());
  next_send_ = 0;
  highest_received_ = 0;
  seen_ = 0;
}

Status SessionCrypto::seal(std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out,
                           std::span<std::uint8_t, 16> tag) {
  const std::uint64_t n = next_send_;
  // The largest value is refused, so n + 1 cannot wrap to 0 and start repeating nonces.
  if (n == std::numeric_limits<std::uint64_t>::max()) return fail("ZORV send sequence overflow");
  // The number is spent before encrypting: a nonce must never be used twice, even after a failure.
  next_send_ = n + 1;
  auto nonce = crypto::gcm_nonce(send_prefix_, n);
  if (!cipher_.seal(nonce, aad, in_out, tag)) return fail("ZORV encryption failed");
  return {};
}

Status SessionCrypto::open(std::span<const std::uint8_t> aad, const nlohmann::json& header,
                           std::span<std::uint8_t> in_out, std::span<const std::uint8_t, 16> tag) {
  // Only integer-typed JSON numbers count: 1.0 is a float on the wire and is refused like 1.5.
  return open(aad, json_u64(header, "seq"), in_out, tag);
}

Status SessionCrypto::open(std::span<const std::uint8_t> aad, std::optional<std::uint64_t> seq_member,
                           std::span<std::uint8_t> in_out, std::span<const std::uint8_t, 16> tag) {
  // Sending starts at 1, which leaves 0 free to mean that nothing has been received yet.
  if (!seq_member || *seq_member == 0) return fail("invalid ZORV sequence");
  const std::uint64_t n = *seq_member;

  // Bookkeeping comes before the tag check, so a forged record still uses up its number.
  if (!window_mode_) {
    // Gaps are accepted but not filled later: after 5, 8 passes, and then 6 and 7 are refused.
    if (n <= highest_received_) return fail("ZORV replayed sequence");
    highest_received_ = n;
  } else {
    const std::uint64_t h = highest_received_;
    if (n > h) {
      // The window moves up to n; numbers that fall out of it are refused from now on.
      const std::uint64_t shift = n - h;
      // With h = 10 and only bit 0 set, n = 13 shifts by 3 and leaves bits 3 and 0, for 10 and 13.
      // A shift of 64 or more is undefined in C++, hence the separate zero case.
      seen_ = shift >= kWindow ? 0 : seen_ << shift;
      seen_ |= 1;
      highest_received_ = n;
    } else {
      const std::uint64_t age = h - n;
      // With h = 100, 37 has age 63 and may still pass once, while 36 has age 64 and is refused.
      // The age test must come first because it also bounds the shift.
      if (age >= kWindow || (seen_ >> age) & 1) return fail("ZORV replayed sequence");
      seen_ |= std::uint64_t{1} << age;
    }
  }

  auto nonce = crypto::gcm_nonce(receive_prefix_, n);
  if (!cipher_.open(nonce, aad, in_out, tag)) return fail("ZORV decryption failed");
  return {};
}

}  // namespace zorv
