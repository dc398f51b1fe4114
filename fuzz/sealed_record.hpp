#pragma once
// Records built from fuzzed header text and payload bytes and sealed with a real key, so that a
// receiver's tag check passes and what follows it runs on the fuzzed bytes. The header text
// goes on the wire exactly as given, optionally with members spliced in after its opening
// brace (the `seq` the receiver's replay rule wants, a UDP association token).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/record.hpp"
#include "core/protocol/session_crypto.hpp"
#include "tests/support/raw_record.hpp"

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
inline std::vector<std::uint8_t> build_record(std::uint16_t magic, std::uint8_t type, std::string_view header,
                                              std::span<const std::uint8_t> payload, SessionCrypto* sender) {
  header = header.substr(0, 0xFFFF);
  auto out = test::raw_record(magic, type, sender != nullptr ? 1 : 0, header, payload);
  if (sender != nullptr) {
    out.resize(out.size() + kTagSize);
    std::uint8_t* body = out.data() + kPrefixSize + header.size();
    const auto aad = std::span<const std::uint8_t>(out.data(), kPrefixSize + header.size());
    (void)sender->seal(aad, std::span(body, payload.size()),
                       std::span<std::uint8_t, kTagSize>(body + payload.size(), kTagSize));
  }
  return out;
}

}  // namespace zorv::fuzz
