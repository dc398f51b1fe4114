#include "core/protocol/session_crypto.hpp"

#include <openssl/crypto.h>

#include <limits>
#include <optional>
#include <utility>

namespace zorv {

namespace {

constexpr std::uint64_t kWindow = 64;

std::array<std::uint8_t, 12> make_nonce(const NoncePrefix& prefix, std::uint64_t seq) {
  std::array<std::uint8_t, 12> nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  return nonce;
}

// Only integer-typed JSON numbers count: 1.0 is a float on the wire and is refused like 1.5.
std::optional<std::uint64_t> read_sequence(const nlohmann::json& header) {
  if (!header.is_object()) return std::nullopt;
  auto it = header.find("seq");
  if (it == header.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto n = it->get<std::uint64_t>();
    if (n > 0) return n;
  } else if (it->is_number_integer()) {
    auto n = it->get<std::int64_t>();
    if (n > 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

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
  OPENSSL_cleanse(send_prefix_.data(), send_prefix_.size());
  OPENSSL_cleanse(receive_prefix_.data(), receive_prefix_.size());
  next_send_ = 0;
  highest_received_ = 0;
  seen_.clear();
}

Status SessionCrypto::seal(std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out,
                           std::span<std::uint8_t, 16> tag) {
  const std::uint64_t n = next_send_;
  if (n == std::numeric_limits<std::uint64_t>::max()) return fail("ZORV send sequence overflow");
  // The number is spent before encrypting: a nonce must never be used twice, even after a failure.
  next_send_ = n + 1;
  auto nonce = make_nonce(send_prefix_, n);
  if (!cipher_.seal(nonce, aad, in_out, tag)) return fail("ZORV encryption failed");
  return {};
}

Status SessionCrypto::decrypt(std::span<const std::uint8_t> aad, const nlohmann::json& header,
                              std::span<std::uint8_t> in_out, std::span<const std::uint8_t, 16> tag) {
  auto seq = read_sequence(header);
  if (!seq) return fail("invalid ZORV sequence");
  const std::uint64_t n = *seq;

  // Bookkeeping comes before the tag check, so a forged record still uses up its number.
  if (!window_mode_) {
    if (n <= highest_received_) return fail("ZORV replayed sequence");
    highest_received_ = n;
  } else {
    const std::uint64_t h = highest_received_;
    if ((h >= kWindow && n <= h - kWindow) || seen_.contains(n)) return fail("ZORV replayed sequence");
    highest_received_ = std::max(h, n);
    seen_.insert(n);
    if (highest_received_ >= kWindow) {
      seen_.erase(seen_.begin(), seen_.upper_bound(highest_received_ - kWindow));
    }
  }

  auto nonce = make_nonce(receive_prefix_, n);
  if (!cipher_.open(nonce, aad, in_out, tag)) return fail("ZORV decryption failed");
  return {};
}

}  // namespace zorv
