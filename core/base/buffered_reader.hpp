#pragma once
// Reads from any Asio stream through one buffer, so that bytes arriving together (records back
// to back, a line and the frame behind it) are handed out from memory instead of costing a read
// each, and nothing that arrived early is lost between reads. Record streams use fill/data/consume;
// line-based exchanges use read_line/read_exact.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <cstring>
#include <span>
#include <string>

#include "core/base/async.hpp"
#include "core/base/bytes.hpp"

namespace zorv {

template <class Stream>
class BufferedReader {
 public:
  // The buffer starts at `initial_capacity` and grows only when one fill() needs more.
  explicit BufferedReader(Stream& stream, std::size_t initial_capacity = 16 * 1024)
      : stream_(&stream), buffer_(std::max<std::size_t>(initial_capacity, 1)) {}
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  Stream& stream() { return *stream_; }
  // Bytes received but not yet handed out, and where they start.
  std::size_t buffered() const { return end_ - begin_; }
  const std::uint8_t* data() const { return buffer_.data() + begin_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }

  // Ensures at least n bytes are buffered. End of stream fails with "unexpected EOF"; other
  // stream errors are passed on.
  awaitable<Status> fill(std::size_t n) {
    while (buffered() < n) {
      if (begin_ + n > buffer_.size()) {
        // Move what is left to the front; grow only when the request needs more room.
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

  // One line up to and including LF, or up to the end of the stream (possibly empty).
  // Fails with `too_long` as soon as `limit` bytes have arrived without a LF among them,
  // so a peer that never ends its line cannot grow memory. Other errors: the I/O error.
  awaitable<Result<std::string>> read_line(std::size_t limit, std::string too_long) {
    std::string line;
    for (;;) {
      if (buffered() == 0) {
        auto more = co_await refill();
        if (!more) co_return fail(std::move(more).error());
        if (!*more) co_return line;
      }
      const auto* first = data();
      const auto* last = first + buffered();
      const auto* lf = std::find(first, last, std::uint8_t{'\n'});
      const std::size_t take = static_cast<std::size_t>(lf - first) + (lf != last ? 1 : 0);
      // Without a LF, reaching the limit already means the line cannot fit.
      if (line.size() + take > limit || (lf == last && line.size() + take >= limit)) co_return fail(std::move(too_long));
      line.append(reinterpret_cast<const char*>(first), take);
      consume(take);
      if (lf != last) co_return line;
    }
  }

  // Fills `out` completely. End of stream before that is an end-of-file error.
  awaitable<Status> read_exact(std::span<std::uint8_t> out) {
    const std::size_t held = std::min(out.size(), buffered());
    std::copy_n(data(), held, out.data());
    consume(held);
    out = out.subspan(held);
    if (out.empty()) co_return Status{};
    if (out.size() >= buffer_.size()) {
      // Large reads go straight into the caller's memory; the buffer never grows for them.
      auto [ec, n] = co_await asio::async_read(*stream_, asio::buffer(out.data(), out.size()), use_nothrow);
      if (ec) co_return fail(io_error(ec));
      co_return Status{};
    }
    if (auto s = co_await fill(out.size()); !s) co_return s;
    std::copy_n(data(), out.size(), out.data());
    consume(out.size());
    co_return Status{};
  }

 private:
  // Reads once into the empty buffer; false at end of stream.
  awaitable<Result<bool>> refill() {
    begin_ = end_ = 0;
    auto [ec, n] = co_await stream_->async_read_some(asio::buffer(buffer_), use_nothrow);
    if (ec == asio::error::eof) co_return false;
    if (ec) co_return fail(io_error(ec));
    end_ = n;
    co_return n > 0;
  }

  Stream* stream_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zorv
