#pragma once
// Builds and takes apart protected records directly on the byte layout (fixed prefix,
// header, ciphertext, tag), so that the protection state can be tested on its own.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "core/protocol/session_crypto.hpp"
#include "support/raw_record.hpp"

namespace zorv::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kFixedPrefix = 11;
inline constexpr std::size_t kTag = 16;

// Seals a record the way the encoder does: `seq` is set to the state's next number first.
inline Result<Bytes> seal_record(SessionCrypto& state, nlohmann::json header, std::span<const std::uint8_t> payload,
                                 std::uint8_t type = 24, std::uint16_t magic = 0x5A53) {
  header["seq"] = state.next_send_sequence();
  const std::string text = header.dump();
  Bytes out = raw_record(magic, type, 1, text, payload);
  out.resize(out.size() + kTag);
  const std::size_t aad_size = kFixedPrefix + text.size();
  auto sealed = state.seal(std::span(out.data(), aad_size), std::span(out.data() + aad_size, payload.size()),
                           std::span<std::uint8_t, kTag>(out.data() + aad_size + payload.size(), kTag));
  if (!sealed) return tl::unexpected(sealed.error());
  return out;
}

// Splits a protected record by its length fields and checks it; returns the plaintext.
// A header that is not JSON throws: these tests only feed well-formed layouts.
inline Result<Bytes> open_record(SessionCrypto& state, std::span<const std::uint8_t> record) {
  const std::size_t header_size = (std::size_t{record[5]} << 8) | record[6];
  const std::size_t payload_size = (std::size_t{record[7]} << 24) | (std::size_t{record[8]} << 16) |
                                   (std::size_t{record[9]} << 8) | record[10];
  if (record.size() != kFixedPrefix + header_size + payload_size + kTag) return fail("test: bad layout");
  auto header = nlohmann::json::parse(record.begin() + kFixedPrefix, record.begin() + kFixedPrefix + header_size);
  Bytes payload(record.begin() + kFixedPrefix + header_size, record.begin() + kFixedPrefix + header_size + payload_size);
  auto opened = state.open(record.first(kFixedPrefix + header_size), header, payload,
                              record.last<kTag>());
  if (!opened) return tl::unexpected(opened.error());
  return payload;
}

}  // namespace zorv::test
