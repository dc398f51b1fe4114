#pragma once
// The byte stream records travel on, for either end: plain TCP or TLS 1.3 over TCP, used
// through one interface. A reader and writers use it at the same time; each end runs all of a
// stream's operations on one strand, which is what a TLS stream needs for a concurrent read
// and write.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/base/async.hpp"

namespace zorv {

class Stream {
 public:
  using Tcp = asio::ip::tcp::socket;
  using Tls = asio::ssl::stream<Tcp>;

  explicit Stream(Tcp socket) : impl_(std::move(socket)) {}
  // A TLS stream that keeps its context alive (the client makes one context per connection).
  Stream(std::shared_ptr<asio::ssl::context> context, Tls tls) : context_(std::move(context)), impl_(std::move(tls)) {}

  // Wraps the plain socket in TLS before any TLS byte was read (a Broker that peeks at the
  // first byte to tell TLS from plain records). `context` must outlive the stream.
  void start_tls(asio::ssl::context& context) {
    Tcp socket = std::move(std::get<Tcp>(impl_));
    impl_.emplace<Tls>(std::move(socket), context);
  }
  Tls* tls() { return std::get_if<Tls>(&impl_); }

  using executor_type = asio::any_io_executor;
  executor_type get_executor() {
    return std::visit([](auto& s) -> executor_type { return s.get_executor(); }, impl_);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          std::visit([&](auto& s) { s.async_read_some(b, std::move(handler)); }, impl_);
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          std::visit([&](auto& s) { s.async_write_some(b, std::move(handler)); }, impl_);
        },
        token, buffers);
  }

  // Writes every byte. A write that accepts nothing fails with the write-zero error. No time
  // limit of its own: callers bound it (establishment's step limits, the session's write deadline).
  awaitable<Status> write_all(std::span<const std::uint8_t> bytes);
  // Writes what a plain socket takes right now without waiting; returns the number of bytes
  // written (always 0 for TLS, whose engine must not see a write interrupted half way).
  Result<std::size_t> write_now(std::span<const std::uint8_t> bytes);
  // Writes the bytes from `offset` on, waiting for the socket as long as it takes.
  awaitable<Status> write_rest(std::span<const std::uint8_t> bytes, std::size_t offset);

  Tcp& socket() {
    if (auto* t = std::get_if<Tls>(&impl_)) return t->next_layer();
    return std::get<Tcp>(impl_);
  }
  bool is_tls() const { return std::holds_alternative<Tls>(impl_); }

  // Ends the connection at once; pending operations complete with an error.
  void close() {
    error_code ignored;
    socket().shutdown(Tcp::shutdown_both, ignored);
    socket().close(ignored);
  }

 private:
  std::shared_ptr<asio::ssl::context> context_;  // outlives the TLS stream that uses it
  std::variant<Tcp, Tls> impl_;
};

// "address:port", IPv6 addresses in brackets.
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);
std::string endpoint_text(const asio::ip::udp::endpoint& endpoint);

}  // namespace zorv
