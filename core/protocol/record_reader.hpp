#pragma once
// Reads stream records from any Asio stream through one BufferedReader, so that records arriving
// back to back are parsed from memory instead of costing a read per field. The buffer never
// grows beyond one maximal record.
#include "core/base/async.hpp"
#include "core/base/buffered_reader.hpp"
#include "core/protocol/record.hpp"

namespace zorv {

// True when the reader already holds one whole record (or a prefix no record can have), so
// that reading the next one will not wait for the stream.
template <class Stream>
bool holds_record(const BufferedReader<Stream>& reader) {
  if (reader.buffered() < kPrefixSize) return false;
  const auto prefix = parse_prefix(std::span<const std::uint8_t, kPrefixSize>(reader.data(), kPrefixSize));
  return reader.buffered() - kPrefixSize >= prefix.body_size();
}

// Reads one stream record. The header is parsed before the payload is read; a protected
// record is read completely (tag included) before protection is checked.
template <class Stream>
awaitable<Result<Record>> read_record(BufferedReader<Stream>& reader, std::uint16_t magic, SessionCrypto* protection,
                                      Limits limits) {
  if (auto s = co_await reader.fill(kPrefixSize); !s) co_return fail(std::move(s.error()));
  auto prefix = parse_prefix(std::span<const std::uint8_t, kPrefixSize>(reader.data(), kPrefixSize));
  auto type = check_stream_prefix(prefix, magic, limits);
  if (!type) co_return fail(std::move(type.error()));

  if (auto s = co_await reader.fill(kPrefixSize + prefix.header_length); !s) co_return fail(std::move(s.error()));
  auto header = parse_header(std::span(reader.data() + kPrefixSize, prefix.header_length));
  if (!header) co_return fail(std::move(header.error()));

  const std::size_t total = kPrefixSize + prefix.body_size();
  if (auto s = co_await reader.fill(total); !s) co_return fail(std::move(s.error()));

  Record r;
  r.record_type = *type;
  r.header_bytes = prefix.header_length;
  r.wire_bytes = total;
  r.encrypted = prefix.flags == 1;
  const std::uint8_t* base = reader.data();
  const std::uint8_t* payload = base + kPrefixSize + prefix.header_length;
  r.payload.assign(payload, payload + prefix.payload_length);
  if (r.encrypted) {
    if (protection == nullptr) {
      reader.consume(total);
      co_return fail("encrypted ZORV record before key");
    }
    auto tag = std::span<const std::uint8_t, kTagSize>(payload + prefix.payload_length, kTagSize);
    auto opened = protection->open(std::span(base, kPrefixSize + prefix.header_length), *header, r.payload, tag);
    if (!opened) {
      reader.consume(total);
      co_return fail(std::move(opened.error()));
    }
  }
  reader.consume(total);
  r.header = std::move(*header);
  co_return r;
}

}  // namespace zorv
