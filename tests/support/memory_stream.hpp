#pragma once
// An in-memory read stream for the record reader: serves fixed bytes in chunks of at most
// `chunk` bytes per read (1 exercises every buffering path), then end of stream. Completions
// are posted, never run inline, like a socket's.
#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/async.hpp"

namespace zorv::test {

class MemoryStream {
 public:
  MemoryStream(asio::any_io_executor executor, std::vector<std::uint8_t> data, std::size_t chunk)
      : executor_(std::move(executor)), data_(std::move(data)), chunk_(chunk) {}

  using executor_type = asio::any_io_executor;
  executor_type get_executor() { return executor_; }

  std::size_t reads() const { return reads_; }
  void rewind() { position_ = 0; }

  template <class MutableBuffer, class Token>
  auto async_read_some(const MutableBuffer& buffer, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer b) {
          ++reads_;
          const std::size_t n = std::min({chunk_, b.size(), data_.size() - position_});
          if (n > 0) std::memcpy(b.data(), data_.data() + position_, n);
          position_ += n;
          const error_code ec = (n == 0 && b.size() > 0) ? error_code(asio::error::eof) : error_code();
          auto ex = asio::get_associated_executor(handler, executor_);
          asio::post(ex, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
        },
        token, asio::mutable_buffer(buffer));
  }

 private:
  asio::any_io_executor executor_;
  std::vector<std::uint8_t> data_;
  std::size_t chunk_;
  std::size_t position_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace zorv::test
