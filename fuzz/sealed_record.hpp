#pragma once
// Records built from fuzzed header text and payload bytes and sealed with a real key, so that a
// receiver's tag check passes and what follows it runs on the fuzzed bytes. The header text
// goes on the wire exactly as given, optionally with members spliced in after its opening
// brace (the `seq` the receiver's replay rule wants, a UDP association token).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/protocol/record.hpp"
#include "core/protocol/session_crypto.hpp"

namespace zorv::fuzz {

inline constexpr std::array<std::uint8_t, 32> kFixedKey = {
    0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42,
    0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42};
inline constexpr NoncePrefix kClientPrefix = {1, 2, 3, 4};
inline constexpr NoncePrefix kBrokerPrefix = {5, 6, 7, 8};

// `members` is JSON member text such as "\"seq\":3"; it is spliced in only when the header
// text starts with '{'.
inline std::string splice_members(std::span<const std::uint8_t> header, const std::string& members) {
  std::string text(header.begin(), header.end());
  if (members.empty() || text.empty() || text[0] != '{') return text;
  const bool empty_object = text.size() > 1 && text[1] == '}';
  return "{" + members + (empty_object ? "" : ",") + text.substr(1);
}

// One record: prefix, header text, payload, and the tag when `sender` is given (flags 1).
// Lengths beyond the prefix's fields are cut.
inline std::vector<std::uint8_t> build_record(std::uint16_t magic, std::uint8_t type, const std::string& header,
                                              std::span<const std::uint8_t> payload, SessionCrypto* sender) {
  const std::size_t header_size = std::min<std::size_t>(header.size(), 0xFFFF);
  std::vector<std::uint8_t> out(kPrefixSize);
  out[0] = static_cast<std::uint8_t>(magic >> 8);
  out[1] = static_cast<std::uint8_t>(magic);
  out[2] = 1;
  out[3] = type;
  out[4] = sender != nullptr ? 1 : 0;
  out[5] = static_cast<std::uint8_t>(header_size >> 8);
  out[6] = static_cast<std::uint8_t>(header_size);
  const auto payload_size = static_cast<std::uint32_t>(payload.size());
  out[7] = static_cast<std::uint8_t>(payload_size >> 24);
  out[8] = static_cast<std::uint8_t>(payload_size >> 16);
  out[9] = static_cast<std::uint8_t>(payload_size >> 8);
  out[10] = static_cast<std::uint8_t>(payload_size);
  out.insert(out.end(), header.begin(), header.begin() + static_cast<std::ptrdiff_t>(header_size));
  out.insert(out.end(), payload.begin(), payload.end());
  if (sender != nullptr) {
    out.resize(out.size() + kTagSize);
    std::uint8_t* body = out.data() + kPrefixSize + header_size;
    const auto aad = std::span<const std::uint8_t>(out.data(), kPrefixSize + header_size);
    (void)sender->seal(aad, std::span(body, payload.size()),
                       std::span<std::uint8_t, kTagSize>(body + payload.size(), kTagSize));
  }
  return out;
}

}  // namespace zorv::fuzz
