#pragma once
// The Broker's side of one stream connection: plain TCP or TLS 1.3 over TCP, used through
// one interface. Reader and writer use it at the same time, always from the session's strand.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <span>
#include <variant>

#include "core/base/async.hpp"

namespace zorv::devbroker {

class BrokerStream {
 public:
  using Tcp = asio::ip::tcp::socket;
  using Tls = asio::ssl::stream<Tcp>;

  explicit BrokerStream(Tcp socket) : impl_(std::move(socket)) {}

  // Wraps the plain socket in a TLS server stream (before any TLS byte was read).
  void start_tls(asio::ssl::context& context) {
    Tcp socket = std::move(std::get<Tcp>(impl_));
    impl_.emplace<Tls>(std::move(socket), context);
  }
  Tls* tls() { return std::get_if<Tls>(&impl_); }
  bool is_tls() const { return std::holds_alternative<Tls>(impl_); }

  Tcp& socket() {
    if (auto* t = std::get_if<Tls>(&impl_)) return t->next_layer();
    return std::get<Tcp>(impl_);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          std::visit([&](auto& s) { s.async_read_some(b, std::move(handler)); }, impl_);
        },
        token, buffers);
  }

  // Writes every byte; the I/O error otherwise.
  awaitable<Status> write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      auto [ec, n] = co_await std::visit(
          [&](auto& s) {
            return s.async_write_some(asio::buffer(bytes.data() + done, bytes.size() - done), use_nothrow);
          },
          impl_);
      if (ec) co_return fail(io_error(ec));
      if (n == 0) co_return fail("failed to write whole buffer");
      done += n;
    }
    co_return Status{};
  }

  // Ends the connection at once; pending operations complete with an error.
  void close() {
    error_code ignored;
    socket().shutdown(Tcp::shutdown_both, ignored);
    socket().close(ignored);
  }

 private:
  std::variant<Tcp, Tls> impl_;
};

}  // namespace zorv::devbroker
