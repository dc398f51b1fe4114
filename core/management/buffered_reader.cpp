/*
 * Serves lines and fixed-size blocks from one socket through a shared 8192-byte buffer. The bytes
 * between begin_ and end_ have been received but not handed out; both readers use those up first
 * and go back to the socket only when the two indices meet. Bytes that follow a line in the same
 * packet therefore stay in place for the next read, whichever kind it is.
 */
#include "core/management/buffered_reader.hpp"

#include <boost/asio/read.hpp>
#include <algorithm>

namespace zorv {

awaitable<Result<bool>> BufferedReader::fill() {
  // Resetting the indices discards whatever lies between them, so callers refill only when begin_
  // equals end_. A failed read leaves the buffer empty.
  begin_ = end_ = 0;
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer_), use_nothrow);
  if (ec == asio::error::eof) co_return false;
  if (ec) co_return fail(io_error(ec));
  end_ = n;
  co_return n > 0;
}

awaitable<Result<std::string>> BufferedReader::read_line(std::size_t limit, std::string too_long) {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      auto more = co_await fill();
      if (!more) co_return fail(std::move(more).error());
      // The stream ended, so the text gathered so far is returned without a LF; a caller can tell
      // by the missing last character.
      if (!*more) co_return line;
    }
    const auto* first = buffer_.data() + begin_;
    const auto* last = buffer_.data() + end_;
    const auto* lf = std::find(first, last, std::uint8_t{'\n'});
    // The LF is counted when found: with "ab\ncd" buffered, take is 3 and "cd" stays. With a limit
    // of 4, "abc\n" fits exactly, while "abcd" without a LF fails.
    const std::size_t take = static_cast<std::size_t>(lf - first) + (lf != last ? 1 : 0);
    // Without a LF, reaching the limit already means the line cannot fit.
    if (line.size() + take > limit || (lf == last && line.size() + take >= limit)) co_return fail(std::move(too_long));
    line.append(reinterpret_cast<const char*>(first), take);
    begin_ += take;
    if (lf != last) co_return line;
  }
}

awaitable<Status> BufferedReader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    if (begin_ == end_) {
      if (out.size() >= kCapacity) {
        // Large reads go straight into the caller's memory.
        auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(out.data(), out.size()), use_nothrow);
        if (ec) co_return fail(io_error(ec));
        co_return Status{};
      }
      auto more = co_await fill();
      if (!more) co_return fail(std::move(more).error());
      if (!*more) co_return fail(io_error(asio::error::eof));
    }
    // A request for 10000 bytes with 100 buffered copies those 100 first; the other 9900 exceed
    // the capacity and are read directly.
    const std::size_t take = std::min(out.size(), end_ - begin_);
    std::copy_n(buffer_.data() + begin_, take, out.data());
    begin_ += take;
    out = out.subspan(take);
  }
  co_return Status{};
}

}  // namespace zorv
