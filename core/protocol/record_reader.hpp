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
                                      Limits limits, HeaderForm form = HeaderForm::value) {
  if (auto s = co_await reader.fill(kPrefixSize); !s) co_return fail(std::move(s.error()));
  auto prefix = parse_prefix(std::span<const std::uint8_t, kPrefixSize>(reader.data(), kPrefixSize));
  auto type = check_stream_prefix(prefix, magic, limits);
  if (!type) co_return fail(std::move(type.error()));

  if (auto s = co_await reader.fill(kPrefixSize + prefix.header_length); !s) co_return fail(std::move(s.error()));
  auto header = read_header(std::span(reader.data() + kPrefixSize, prefix.header_length), *type, form);
  if (!header) co_return fail(std::move(header.error()));

  const std::size_t total = kPrefixSize + prefix.body_size();
  if (auto s = co_await reader.fill(total); !s) co_return fail(std::move(s.error()));
  auto record = finish_stream_record(std::span(reader.data(), total), prefix, *type, std::move(*header), protection);
  reader.consume(total);
  co_return record;
}

// The record at the front of the buffer when it is there whole, decoded without suspending
// (the common case inside a burst); nullopt when read_record() has to wait for more of it.
// Same results and errors as read_record(). The payload goes into `payload_buffer`'s memory
// when one is given (a buffer a caller recycles); it is taken whenever a result is returned.
template <class Stream>
std::optional<Result<Record>> read_buffered_record(BufferedReader<Stream>& reader, std::uint16_t magic,
                                                   SessionCrypto* protection, Limits limits,
                                                   HeaderForm form = HeaderForm::value,
                                                   Bytes* payload_buffer = nullptr) {
  if (reader.buffered() < kPrefixSize) return std::nullopt;
  auto prefix = parse_prefix(std::span<const std::uint8_t, kPrefixSize>(reader.data(), kPrefixSize));
  auto type = check_stream_prefix(prefix, magic, limits);
  if (!type) return Result<Record>(fail(std::move(type.error())));
  const std::size_t total = kPrefixSize + prefix.body_size();
  if (reader.buffered() < total) return std::nullopt;
  auto header = read_header(std::span(reader.data() + kPrefixSize, prefix.header_length), *type, form);
  if (!header) return Result<Record>(fail(std::move(header.error())));
  auto record = finish_stream_record(std::span(reader.data(), total), prefix, *type, std::move(*header), protection,
                                    payload_buffer != nullptr ? std::move(*payload_buffer) : Bytes{});
  reader.consume(total);
  return record;
}

}  // namespace zorv
