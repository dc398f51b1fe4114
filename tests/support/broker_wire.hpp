#pragma once
// The scripted Broker's own view of the ZORV/1 wire: record layout, AES-256-GCM record
// protection and the AES-only key derivation, written straight from the layout and on the
// crypto primitives. It shares no code with the client's codec or protection, so that a
// mistake made the same way on both sides cannot pass a test.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/primitives.hpp"
#include "support/hex.hpp"

namespace zorv::test {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Prefix4 = std::array<std::uint8_t, 4>;

// Record type codes, as the Broker knows them.
namespace wire {
inline constexpr std::uint8_t HELLO = 1, HELLO_ACK = 2, AUTH = 3, AUTH_OK = 4, AUTH_ERROR = 5, KEY_REQUEST = 6,
                              KEY = 7, PING = 8, PONG = 9, ERROR = 10, CLOSE = 11, SUBSCRIBE = 20, SUB_ACK = 21,
                              PUBLISH = 24, PUB_ACK = 25, MESSAGE = 26, MSG_ACK = 27, GAP = 28, UDP_BIND = 40,
                              UDP_BIND_ACK = 41;
inline constexpr std::uint16_t STREAM = 0x5A53;    // "ZS"
inline constexpr std::uint16_t DATAGRAM = 0x5A55;  // "ZU"
inline constexpr std::size_t PREFIX = 11;
inline constexpr std::size_t TAG = 16;
}  // namespace wire

std::string b64url(std::span<const std::uint8_t> bytes);
// Strict: no padding, URL-safe alphabet only, canonical trailing bits.
std::optional<Bytes> b64url_decode(std::string_view text);
Bytes bytes_of(std::string_view text);
Bytes random_bytes(std::size_t n);

// One direction pair of record protection, seen from one side: seals with `send_prefix`,
// opens with `receive_prefix`, and insists on strictly increasing sequence numbers.
class PeerProtection {
 public:
  PeerProtection(std::span<const std::uint8_t, 32> key, Prefix4 send_prefix, Prefix4 receive_prefix);

  std::uint64_t next_send() const { return next_send_; }
  std::uint64_t last_received() const { return last_received_; }
  // Seals in place; returns the tag.
  std::array<std::uint8_t, 16> seal(std::uint64_t seq, std::span<const std::uint8_t> aad, std::span<std::uint8_t> data);
  // Checks `seq` against the last one accepted, then opens in place. Returns an error text or "".
  std::string open(std::uint64_t seq, std::span<const std::uint8_t> aad, std::span<std::uint8_t> data,
                   std::span<const std::uint8_t, 16> tag);
  std::uint64_t take_send_sequence() { return next_send_++; }

 private:
  crypto::Aes256Gcm cipher_;
  Prefix4 send_prefix_;
  Prefix4 receive_prefix_;
  std::uint64_t next_send_ = 1;
  std::uint64_t last_received_ = 0;
};

// Builds one record or datagram: prefix, compact header (with `seq` when sealing), payload,
// tag. `header` is serialised as given (nlohmann keeps object keys sorted).
Bytes encode_wire(std::uint16_t magic, std::uint8_t type, json header, std::span<const std::uint8_t> payload,
                  PeerProtection* seal = nullptr);

// One record as the Broker parsed it.
struct WireRecord {
  std::uint16_t magic = 0;
  std::uint8_t version = 0;
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::string header_text;
  json header;
  Bytes payload;  // plaintext when it was protected and opened
  std::optional<std::uint64_t> seq;
  Bytes raw;
};

// The fixed prefix fields; `body` is header + payload (+ tag) length.
struct WirePrefix {
  std::uint16_t magic;
  std::uint8_t version, type, flags;
  std::uint16_t header_length;
  std::uint32_t payload_length;
  std::size_t body() const { return std::size_t{header_length} + payload_length + (flags == 1 ? wire::TAG : 0); }
};
WirePrefix read_prefix(std::span<const std::uint8_t> bytes);

// Parses exactly one complete record (a datagram, or a stream record already framed).
// Protected records need `open`; every deviation from the layout is an error text.
struct Parsed {
  std::optional<WireRecord> record;
  std::string error;
};
Parsed decode_wire(std::span<const std::uint8_t> bytes, std::uint16_t magic, PeerProtection* open);

// The AES-only session key from this side's X25519 private key, the other side's public key
// and the client's salt.
std::optional<std::array<std::uint8_t, 32>> aes_only_session_key(std::span<const std::uint8_t, 32> own_private,
                                                                 std::span<const std::uint8_t, 32> peer_public,
                                                                 std::span<const std::uint8_t> salt);

}  // namespace zorv::test
