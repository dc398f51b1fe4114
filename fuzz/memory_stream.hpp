#pragma once
// An in-memory stream for fuzzing and tests: serves a fixed byte string in chunks of a
// chosen size, then reports end of stream.
#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstring>
#include <span>

#include "core/base/async.hpp"

namespace zorv {

class MemoryStream {
 public:
  using executor_type = asio::any_io_executor;
  MemoryStream(executor_type ex, std::span<const std::uint8_t> data, std::size_t chunk)
      : ex_(std::move(ex)), data_(data), chunk_(chunk == 0 ? 1 : chunk) {}
  executor_type get_executor() { return ex_; }

  template <class MutableBuffer, class Token>
  auto async_read_some(const MutableBuffer& buffer, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer b) {
          std::size_t n = std::min({b.size(), chunk_, data_.size() - offset_});
          std::memcpy(b.data(), data_.data() + offset_, n);
          offset_ += n;
          error_code ec = n == 0 && b.size() > 0 ? error_code(asio::error::eof) : error_code();
          asio::post(ex_, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
        },
        token, asio::mutable_buffer(buffer));
  }

 private:
  executor_type ex_;
  std::span<const std::uint8_t> data_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
};

}  // namespace zorv
