#pragma once
// Reads stream records from any Asio stream through one buffer, so that records arriving
// back to back are parsed from memory instead of costing a read per field. The buffer never
// grows beyond one maximal record.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cstring>

#include "core/base/async.hpp"
#include "core/protocol/record.hpp"

namespace zorv {

template <class Stream>
class RecordReader {
 public:
  explicit RecordReader(Stream& stream, std::size_t initial_capacity = 16 * 1024)
      : stream_(&stream), buffer_(initial_capacity) {}

  Stream& stream() { return *stream_; }
  std::size_t buffered() const { return end_ - begin_; }
  const std::uint8_t* data() const { return buffer_.data() + begin_; }
  // True when the buffer already holds one whole record (or a prefix no record can have), so
  // that reading the next one will not wait for the stream.
  bool holds_record() const {
    if (buffered() < kPrefixSize) return false;
    const auto prefix = parse_prefix(std::span<const std::uint8_t, kPrefixSize>(data(), kPrefixSize));
    return buffered() - kPrefixSize >= prefix.body_size();
  }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }

  // Ensures at least n bytes are buffered. End of stream fails with "unexpected EOF";
  // other stream errors are passed on.
  awaitable<Status> fill(std::size_t n) {
    while (buffered() < n) {
      if (begin_ + n > buffer_.size()) {
        // Move what is left to the front; grow only when one record needs more room.
        std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
        if (n > buffer_.size()) buffer_.resize(n);
      }
      auto [ec, got] = co_await stream_->async_read_some(
          asio::buffer(buffer_.data() + end_, buffer_.size() - end_), use_nothrow);
      end_ += got;
      if (ec && buffered() < n) co_return fail(io_error(ec));
    }
    co_return Status{};
  }

 private:
  Stream* stream_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reads one stream record. The header is parsed before the payload is read; a protected
// record is read completely (tag included) before protection is checked.
template <class Stream>
awaitable<Result<Record>> read_record(RecordReader<Stream>& reader, std::uint16_t magic, SessionCrypto* protection,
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
