#pragma once
// A buffered reader over the read side of a TCP connection. Every read of one exchange goes
// through the same reader, so bytes that arrived together with a line are not lost.
#include <boost/asio/ip/tcp.hpp>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/base/async.hpp"

namespace zorv {

class BufferedReader {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedReader(asio::ip::tcp::socket& socket) : socket_(socket) {}
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // One line up to and including LF, or up to the end of the stream (possibly empty).
  // Fails with `too_long` as soon as `limit` bytes have arrived without a LF among them,
  // so a peer that never ends its line cannot grow memory. Other errors: the I/O error.
  awaitable<Result<std::string>> read_line(std::size_t limit, std::string too_long);

  // Fills `out` completely. End of stream before that is an end-of-file error.
  awaitable<Status> read_exact(std::span<std::uint8_t> out);

  // Bytes received but not yet handed out.
  std::size_t buffered() const { return end_ - begin_; }

 private:
  // Refills the empty buffer; false at end of stream.
  awaitable<Result<bool>> fill();

  asio::ip::tcp::socket& socket_;
  std::array<std::uint8_t, kCapacity> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zorv
