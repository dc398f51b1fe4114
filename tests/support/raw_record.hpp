#pragma once
// Record bytes laid out field by field, independent of the codec under test: the fixed
// prefix with any field values (lengths that disagree with the bodies, unknown types, foreign
// magic), and whole records from header text and payload bytes.
//
// Layout (big-endian): magic(2) version(1) type(1) flags(1) header_len(2) payload_len(4).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zorv::test {

inline constexpr std::uint16_t kRawStreamMagic = 0x5A53;    // "ZS"
inline constexpr std::uint16_t kRawDatagramMagic = 0x5A55;  // "ZU"
inline constexpr std::size_t kRawPrefixSize = 11;

struct RawPrefix {
  std::uint8_t type = 8;
  std::uint8_t flags = 0;
  std::uint16_t header_length = 0;
  std::uint32_t payload_length = 0;
  std::uint16_t magic = kRawStreamMagic;
  std::uint8_t version = 1;
};

inline std::vector<std::uint8_t> raw_prefix(const RawPrefix& p) {
  return {static_cast<std::uint8_t>(p.magic >> 8),
          static_cast<std::uint8_t>(p.magic),
          p.version,
          p.type,
          p.flags,
          static_cast<std::uint8_t>(p.header_length >> 8),
          static_cast<std::uint8_t>(p.header_length),
          static_cast<std::uint8_t>(p.payload_length >> 24),
          static_cast<std::uint8_t>(p.payload_length >> 16),
          static_cast<std::uint8_t>(p.payload_length >> 8),
          static_cast<std::uint8_t>(p.payload_length)};
}

// A stream prefix with these fields.
inline std::vector<std::uint8_t> raw_prefix(std::uint8_t type, std::uint8_t flags, std::uint16_t header_length,
                                            std::uint32_t payload_length) {
  return raw_prefix(RawPrefix{type, flags, header_length, payload_length});
}

// Prefix, header text and payload, the lengths taken from the bodies (cut to their fields).
// With flags 1 the caller appends the tag (or seals the payload in place and writes it).
inline std::vector<std::uint8_t> raw_record(std::uint16_t magic, std::uint8_t type, std::uint8_t flags,
                                            std::string_view header, std::span<const std::uint8_t> payload) {
  const auto prefix = raw_prefix(RawPrefix{type, flags, static_cast<std::uint16_t>(header.size()),
                                           static_cast<std::uint32_t>(payload.size()), magic});
  std::vector<std::uint8_t> out(prefix.size() + header.size() + payload.size());
  auto at = std::copy(prefix.begin(), prefix.end(), out.begin());
  at = std::copy(header.begin(), header.end(), at);
  std::copy(payload.begin(), payload.end(), at);
  return out;
}

// Bytes followed by text, for records assembled piece by piece.
inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> bytes, std::string_view text) {
  const std::size_t old = bytes.size();
  bytes.resize(old + text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(old));
  return bytes;
}

}  // namespace zorv::test
