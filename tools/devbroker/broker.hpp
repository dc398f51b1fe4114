#pragma once
// One running Broker: the stream/UDP port, the management port and the shared state behind
// them. create() binds everything (so the ports are known before anything is served);
// start() serves; stop() closes the listeners and every session so that the I/O threads run
// out of work.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <memory>

#include "core/base/error.hpp"
#include "tools/devbroker/broker_context.hpp"

namespace zorv::devbroker {

class Broker {
 public:
  // Errors carry the step: "open principal store", "load TLS certificate", "AES-only key",
  // "listen on HOST:PORT", "listen for management on HOST:PORT".
  static Result<std::unique_ptr<Broker>> create(BrokerOptions options, asio::io_context& io);

  BrokerContext& context() { return *ctx_; }
  const BrokerContext& context() const { return *ctx_; }
  std::uint16_t port() const { return port_; }
  std::uint16_t management_port() const { return management_port_; }

  void start();
  // Safe to call from any thread.
  void stop();

 private:
  Broker(asio::io_context& io, std::unique_ptr<BrokerContext> ctx);
  // Takes connections from `acceptor` until it closes, each to `serve`.
  awaitable<void> accept_on(asio::ip::tcp::acceptor& acceptor, void (Broker::*serve)(asio::ip::tcp::socket));
  void serve_stream(asio::ip::tcp::socket socket);
  void serve_management(asio::ip::tcp::socket socket);

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;  // listeners and the UDP endpoint
  std::unique_ptr<BrokerContext> ctx_;
  asio::ip::tcp::acceptor stream_acceptor_;
  asio::ip::tcp::acceptor management_acceptor_;
  std::uint16_t port_ = 0;
  std::uint16_t management_port_ = 0;
};

}  // namespace zorv::devbroker
