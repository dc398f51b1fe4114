#pragma once
// A minimal Broker for the session benchmarks: one blocking thread per connection, one read
// buffer, no scripting and no record log. It speaks the handshake (plain, or AES-only with its
// own static key), answers SUBSCRIBE and PUBLISH, counts MSG_ACKs and can push MESSAGE records
// as fast as the socket takes them, so that the benchmark measures the client rather than the
// test Broker's bookkeeping. Records go through the core's codec and protection (the fastest
// the project has) rather than the test codec, whose independent JSON work made the Broker's
// share of a publish round trip about half the client's.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/broker_wire.hpp"

namespace zorv::bench {

class LeanBroker {
 public:
  LeanBroker();
  ~LeanBroker();

  std::uint16_t port() const { return port_; }
  const std::string& static_public_key() const { return static_public_; }
  // The policy offered to the next connection.
  void set_aes_only(bool on);
  // Writes n MESSAGE records to the current connection in batches, then waits until the
  // client has acknowledged all of them. False when there is no connection or it ended.
  bool blast(std::size_t n, std::chrono::seconds limit);
  // Protocol errors seen (empty when none).
  std::string errors() const;

 private:
  struct Connection;
  void accept_loop();
  void serve(std::shared_ptr<Connection> c);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::array<std::uint8_t, 32> static_private_{};
  std::string static_public_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool aes_only_ = false;
  std::shared_ptr<Connection> current_;
  std::string errors_;
};

}  // namespace zorv::bench
